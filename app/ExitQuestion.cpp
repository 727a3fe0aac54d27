/*
 * Decides whether the frame may close, asking the operator and running the save command when the
 * editor holds unkept values.
 */
#include "app/ExitQuestion.h"

#include <QMessageBox>
#include <QPushButton>

#include "app/ErrorGuard.h"
#include "app/Main_Fm.h"
#include "app/Program_Fr.h"
#include "app/Resources.h"

namespace app {

bool MayEnd(TMain_Fm& Frame) {
  TProgram_Fr* Editor = nullptr;
  // Without an open editor, or with one whose values are all kept, Editor stays null and no
  // question is asked.
  for (QMdiSubWindow* W : Frame.Client()->subWindowList())
    if (auto* E = qobject_cast<TProgram_Fr*>(W); E != nullptr && E->Unkept()) Editor = E;
  if (Editor == nullptr) return true;

  QMessageBox Box(QMessageBox::Question, Title, "Сохранить изменения в файл?", QMessageBox::NoButton, &Frame);
  Box.setObjectName("ExitQuestion");
  QPushButton* Yes = Box.addButton("Да", QMessageBox::YesRole);
  QPushButton* No = Box.addButton("Нет", QMessageBox::NoRole);
  QPushButton* Cancel = Box.addButton("Отмена", QMessageBox::RejectRole);
  Box.setDefaultButton(Yes);
  Box.setEscapeButton(Cancel);
  Box.exec();
  if (Box.clickedButton() == No) return true;
  // Esc and the box's close button count as Cancel, so they keep the program running.
  if (Box.clickedButton() != Yes) return false;
  // A save that fails shows its error as the command would, and the program stays.
  bool Saved = false;
  // Saved turns true only if SaveProgram returns true; an exception leaves it false.
  Guarded(&Frame, [&] { Saved = Frame.ParamFile->SaveProgram(Editor->Edited()); });
  return Saved;
}

}  // namespace app
