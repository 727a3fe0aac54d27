/*
 * Holds the tables that give each program value its name, caption and register, and derives the
 * rest by arithmetic. A row's entry supplies the stem and the first register, and the motion
 * number supplies the suffix and the offset. Values lists all of them in one fixed order, which
 * IndexOf computes without searching, so the two must change together. The tables are built on
 * first use and stay constant.
 */
#include "app/model/MotionModel.h"

#include <stdexcept>

namespace motion {

namespace {

// Keeps a wrong motion number from turning into another value's register or index.
void CheckMotion(int Motion) {
  if (Motion < 1 || Motion > MotionCount)
    throw std::out_of_range("There is no motion " + std::to_string(Motion) + "!");
}

}  // namespace

const std::array<TRowInfo, RowCount>& Rows() {
  // Entries must stand in the order of TRow, because Info uses the enum value as the index.
  static const std::array<TRowInfo, RowCount> Table = {{
      {TRow::Move, "Move", "Величина перемещения [имп]", 32, TFieldKind::Travel},
      {TRow::Vel, "Vel", "Скорость перемещения [имп/с]", 8, TFieldKind::Other},
      {TRow::Acc, "Acc", "Ускорение [имп/с^2]", 16, TFieldKind::Other},
      {TRow::Dcc, "Dcc", "Торможение [имп/с^2]", 24, TFieldKind::Other},
      {TRow::Time, "Time", "Задержка старта [мс]", 40, TFieldKind::Other},
  }};
  return Table;
}

const TRowInfo& Info(TRow Row) { return Rows().at(static_cast<std::size_t>(Row)); }

const TModeInfo& Mode() {
  static const TModeInfo M = {"InfLoop",
                              "MotionType",
                              "Режим работы ",
                              48,
                              {"Бесконечно", "Однократно", "Последовательно", "Циклично"}};
  return M;
}

std::string TagName(TRow Row, int Motion) {
  CheckMotion(Motion);
  return std::string(Info(Row).Name) + "_" + std::to_string(Motion);
}

// The file names each value as its tag does.
std::string FileKey(TRow Row, int Motion) { return TagName(Row, Motion); }

// Acc of motion 3 is 16 + 2 * 2 = register 20.
int Register(TRow Row, int Motion) {
  CheckMotion(Motion);
  return Info(Row).FirstRegister + 2 * (Motion - 1);
}

// The mode is told apart first here and in the next two methods: its motion is 0, which the
// per-motion functions reject.
std::string TValue::TagName() const { return IsMode ? Mode().TagName : motion::TagName(Row, Motion); }

std::string TValue::FileKey() const { return IsMode ? Mode().FileKey : motion::FileKey(Row, Motion); }

int TValue::Register() const { return IsMode ? Mode().Register : motion::Register(Row, Motion); }

const std::vector<TValue>& Values() {
  static const std::vector<TValue> All = [] {
    std::vector<TValue> V;
    for (int N = 1; N <= MotionCount; ++N)
      for (const TRowInfo& R : Rows()) V.push_back({false, R.Row, N});
    // The mode must stay last, where ModeIndex expects it. Its Row is only a filler.
    V.push_back({true, TRow::Move, 0});
    return V;
  }();
  return All;
}

// Dcc of motion 2 is 1 * 5 + 3 = 8, matching the nested loops in Values.
std::size_t IndexOf(TRow Row, int Motion) {
  CheckMotion(Motion);
  return static_cast<std::size_t>((Motion - 1) * RowCount + static_cast<int>(Row));
}

}  // namespace motion
