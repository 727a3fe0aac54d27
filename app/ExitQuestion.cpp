/*
 * Decides whether the program may end, asking first about typed values that are kept nowhere and
 * then about parameters not yet stored in the controller. MayEnd returns true only when neither
 * question stands in the way; a cancelled question or a failed save ends it at once with false.
 * Choosing to store also gives false, and the store's callback closes the frame later.
 */
#include "app/ExitQuestion.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include "app/DataModule1.h"
#include "app/ErrorGuard.h"
#include "app/Main_Fm.h"
#include "app/Program_Fr.h"
#include "app/Resources.h"
#include "app/commands/Store.h"

namespace app {

namespace {

enum class TAnswer { First, Second, Cancel };

TAnswer Ask(TMain_Fm& Frame, const char* Name, const QString& Text, const QString& First,
            const QString& Second) {
  QMessageBox Box(QMessageBox::Question, Title, Text, QMessageBox::NoButton, &Frame);
  Box.setObjectName(Name);
  QPushButton* A = Box.addButton(First, QMessageBox::YesRole);
  QPushButton* B = Box.addButton(Second, QMessageBox::NoRole);
  QPushButton* Cancel = Box.addButton("Отмена", QMessageBox::RejectRole);
  Box.setDefaultButton(A);
  // Esc and the title bar's close button count as Cancel, so dismissing the question does not let
  // the program end.
  Box.setEscapeButton(Cancel);
  Box.exec();
  if (Box.clickedButton() == A) return TAnswer::First;
  if (Box.clickedButton() == B) return TAnswer::Second;
  return TAnswer::Cancel;
}

// Typed values kept nowhere: saved to a file, or let go.
bool TypedValuesMayGo(TMain_Fm& Frame) {
  TProgram_Fr* Editor = nullptr;
  for (QMdiSubWindow* W : Frame.Client()->subWindowList())
    if (auto* E = qobject_cast<TProgram_Fr*>(W); E != nullptr && E->Unkept()) Editor = E;
  if (Editor == nullptr) return true;
  switch (Ask(Frame, "ExitQuestion", "Сохранить изменения в файл?", "Да", "Нет")) {
    case TAnswer::Second:
      return true;
    case TAnswer::Cancel:
      return false;
    case TAnswer::First:
      break;
  }
  // A save that fails shows its error as the command would, and the program stays.
  bool Saved = false;
  // Saved stays false if SaveProgram raises, since the assignment is then skipped.
  Guarded(&Frame, [&] { Saved = Frame.ParamFile->SaveProgram(Editor->Edited()); });
  return Saved;
}

}  // namespace

bool MayEnd(TMain_Fm& Frame) {
  if (!TypedValuesMayGo(Frame)) return false;
  const TDataModule1* DM = DataModule1();
  // Without a device module there is nothing to store.
  if (DM == nullptr || !DM->Known().Unstored()) return true;
  switch (Ask(Frame, "ExitStoreQuestion",
              "Параметры не сохранены в памяти контроллера и пропадут при его выключении.", "Сохранить",
              "Выйти")) {
    case TAnswer::Second:
      return true;
    case TAnswer::Cancel:
      return false;
    case TAnswer::First:
      break;
  }
  // The store goes on the line; the frame closes once it went through.
  QPointer<TMain_Fm> Owner = &Frame;
  // The frame may be gone when the callback runs; the QPointer is null then.
  StoreParameters(&Frame, false, [Owner](bool Stored) {
    if (Stored && Owner) Owner->close();
  });
  return false;
}

}  // namespace app
