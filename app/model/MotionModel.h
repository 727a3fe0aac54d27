#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

// The shape of the controller's motion program: four motions of five rows
// each, and the operating mode. The device map, the device module, the
// editor, the read-back, the parameter file, the soak and the simulator take
// it from here, so they cannot drift apart.
namespace motion {

inline constexpr int MotionCount = 4;

// The rows of one motion, top to bottom as the editor shows them.
enum class TRow { Move, Vel, Acc, Dcc, Time };
inline constexpr int RowCount = 5;

// A travel may be negative; the other rows may not.
enum class TFieldKind { Travel, Other };

struct TRowInfo {
  TRow Row;
  // Stem of the tag name and file key: motion n's is Name + "_" + n.
  const char* Name;
  // The editor's label, UTF-8.
  const char* Caption;
  // Register of motion 1; the motions' registers are two apart.
  int FirstRegister;
  TFieldKind Kind;
};

struct TModeInfo {
  const char* TagName;
  const char* FileKey;
  const char* Caption;
  int Register;
  // Mode i at index i.
  std::array<const char*, 4> Choices;
};

const std::array<TRowInfo, RowCount>& Rows();
const TRowInfo& Info(TRow Row);
const TModeInfo& Mode();

// Motions are counted from 1; others raise std::out_of_range.
std::string TagName(TRow Row, int Motion);
std::string FileKey(TRow Row, int Motion);
int Register(TRow Row, int Motion);

// One value of the program: a row of one motion, or the mode.
struct TValue {
  bool IsMode = false;
  TRow Row = TRow::Move;
  int Motion = 0;  // 0 for the mode

  std::string TagName() const;
  std::string FileKey() const;
  int Register() const;
};

inline constexpr std::size_t ValueCount = MotionCount * RowCount + 1;
inline constexpr std::size_t ModeIndex = ValueCount - 1;

// The program's values in the order the read-back reads them and the
// parameter file stores them: motion 1 row by row, up to motion 4, then the
// mode.
const std::vector<TValue>& Values();
// The place of row Row of motion Motion in Values().
std::size_t IndexOf(TRow Row, int Motion);

}  // namespace motion
