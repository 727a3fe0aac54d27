#include "app/windows/ExitQuestion.h"

#include <QPointer>

#include "app/commands/Store.h"
#include "app/device/DataModule1.h"
#include "app/shell/ErrorGuard.h"
#include "app/windows/Main_Fm.h"
#include "app/windows/Program_Fr.h"
#include "app/windows/Question.h"

namespace app {

namespace {

// Typed values kept nowhere: saved to a file, or let go.
bool TypedValuesMayGo(TMain_Fm& Frame) {
  TProgram_Fr* Editor = nullptr;
  for (QMdiSubWindow* W : Frame.Client()->subWindowList())
    if (auto* E = qobject_cast<TProgram_Fr*>(W); E != nullptr && E->Unkept()) Editor = E;
  if (Editor == nullptr) return true;
  // "Нет" lets them go, "Отмена" stays.
  if (const int A = Ask(&Frame, "ExitQuestion", QMessageBox::Question, "Сохранить изменения в файл?",
                        {"Да", "Нет", "Отмена"});
      A != 0)
    return A == 1;
  // A save that fails shows its error as the command would, and the program stays.
  bool Saved = false;
  Guarded(&Frame, [&] { Saved = Frame.ParamFile->SaveProgram(Editor->Edited()); });
  return Saved;
}

}  // namespace

bool MayEnd(TMain_Fm& Frame) {
  if (!TypedValuesMayGo(Frame)) return false;
  const TDataModule1* DM = DataModule1();
  if (DM == nullptr || !DM->Known().Unstored()) return true;
  // "Выйти" lets them go, "Отмена" stays.
  if (const int A = Ask(&Frame, "ExitStoreQuestion", QMessageBox::Question,
                        "Параметры не сохранены в памяти контроллера и пропадут при его выключении.",
                        {"Сохранить", "Выйти", "Отмена"});
      A != 0)
    return A == 1;
  // The store goes on the line; the frame closes once it went through,
  // without the questions already answered.
  QPointer<TMain_Fm> Owner = &Frame;
  StoreParameters(&Frame, false, [Owner](bool Stored) {
    if (Stored && Owner) Owner->EndAnswered();
  });
  return false;
}

}  // namespace app
