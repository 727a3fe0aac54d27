/*
 * Turns a standard exception leaving a command handler into a modal error box, so that it does not
 * travel on into Qt's event loop.
 */
#include "app/shell/ErrorGuard.h"

#include <QApplication>
#include <QMessageBox>
#include <exception>

#include "app/shell/Resources.h"

namespace app {

QString ErrorText(const QString& Message) {
  // Compares UTF-16 code units: "Port 3" gains a full stop, while "Done." and an empty message
  // come back unchanged.
  if (!Message.isEmpty() && Message.back().unicode() > u'.') return Message + u'.';
  return Message;
}

void ShowError(QWidget* Parent, const QString& Message) {
  QMessageBox Box(QMessageBox::Critical, Title, ErrorText(Message), QMessageBox::Ok, Parent);
  Box.setObjectName("ErrorBox");
  Box.exec();
}

void Guarded(QWidget* Parent, const std::function<void()>& Handler) {
  try {
    Handler();
  } catch (const std::exception& E) {
    ShowError(Parent, QString::fromUtf8(E.what()));
  }
}

}  // namespace app
