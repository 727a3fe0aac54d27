/*
 * Builds the operator's sentence about an incomplete read-back. ReadBackReport marks each outcome
 * that is absent or not ioOk, settles on one reason and passes the marks to ValueList. That groups
 * them by motion, with row names shortened by RowName.
 */
#include "app/commands/ReadBackReport.h"

#include <QString>

#include "app/device/IOFailure.h"
#include "app/model/MotionModel.h"

namespace app {

namespace {

// "Скорость перемещения [имп/с]" becomes "скорость перемещения".
std::string RowName(const motion::TRowInfo& R) {
  QString Name = QString::fromUtf8(R.Caption);
  // For a caption without a unit indexOf gives -1, and left then returns the whole text.
  Name = Name.left(Name.indexOf(" [")).trimmed();
  return Name.left(1).toLower().toStdString() + Name.mid(1).toStdString();
}

}  // namespace

// Missing must cover every motion row and the mode, since at throws on a shorter list.
std::string ValueList(const std::vector<bool>& Missing) {
  std::string Out;
  const auto Append = [&Out](const std::string& Part) { Out += (Out.empty() ? "" : "; ") + Part; };
  for (int N = 1; N <= motion::MotionCount; ++N) {
    std::string Rows;
    int Count = 0;
    for (const motion::TRowInfo& R : motion::Rows())
      if (Missing.at(motion::IndexOf(R.Row, N))) {
        Rows += (Count++ ? ", " : "") + RowName(R);
      }
    if (Count == motion::RowCount)
      Append("движение " + std::to_string(N) + " (все значения)");
    else if (Count > 0)
      Append("движение " + std::to_string(N) + " (" + Rows + ")");
  }
  if (Missing.at(motion::ModeIndex)) Append("режим работы");
  return Out;
}

std::string ReadBackReport(const std::vector<std::optional<TProtocolIOResult>>& Outcomes, bool StoppedSilent,
                           bool Cancelled) {
  std::vector<bool> Missing(Outcomes.size());
  int Count = 0;
  std::optional<TProtocolIOResult> First;
  for (std::size_t I = 0; I < Outcomes.size(); ++I) {
    const std::optional<TProtocolIOResult>& O = Outcomes[I];
    Missing[I] = !O || *O != ioOk;
    Count += Missing[I] ? 1 : 0;
    if (O && *O != ioOk && !First) First = *O;
  }
  if (Count == 0) return {};
  // Silence outranks the first failure, and a failure outranks the cancel.
  const std::string Why = StoppedSilent ? "контроллер не отвечает"
                          : First       ? IOFailureReasonRussian(*First)
                          : Cancelled   ? "чтение отменено"
                                        : "сбой связи с контроллером";
  // With 21 outcomes, 18 of them ok, one failed and two unsent after a cancel, this reports 3 of
  // 21, the failure's reason and then the cancel.
  return "Не прочитано " + std::to_string(Count) + " из " + std::to_string(Outcomes.size()) +
         " значений: " + Why + (Cancelled && First ? ", затем чтение отменено" : "") +
         ". Не прочитаны: " + ValueList(Missing) + ". Эти поля остались как были";
}

}  // namespace app
