/*
 * Runs a modal message box and maps the clicked button back to its place in the caller's list.
 */
#include "app/windows/Question.h"

#include <QPushButton>
#include <vector>

#include "app/shell/Resources.h"

namespace app {

int Ask(QWidget* Parent, const char* Name, QMessageBox::Icon Icon, const QString& Text,
        const QStringList& Choices) {
  QMessageBox Box(Icon, Title, Text, QMessageBox::NoButton, Parent);
  Box.setObjectName(Name);
  std::vector<QPushButton*> Buttons;
  // Of three choices only the third, where 2 + 1 == 3, gets RejectRole.
  for (const QString& C : Choices)
    Buttons.push_back(Box.addButton(C, Buttons.size() + 1 == static_cast<std::size_t>(Choices.size())
                                           ? QMessageBox::RejectRole
                                           : QMessageBox::AcceptRole));
  // Choices must not be empty: front() and back() need an element.
  Box.setDefaultButton(Buttons.front());
  Box.setEscapeButton(Buttons.back());
  Box.exec();
  for (std::size_t I = 0; I < Buttons.size(); ++I)
    if (Box.clickedButton() == Buttons[I]) return static_cast<int>(I);
  // A box ended without a click on any button counts as the last choice.
  return static_cast<int>(Buttons.size()) - 1;
}

}  // namespace app
