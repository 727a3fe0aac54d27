#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>

class QWidget;

namespace app {

// A question in the program's box, titled "Tarnvik", with the buttons
// Choices; the first is the default, the last is what Escape chooses.
// Answers the index of the button pressed. Name is the box's object name.
int Ask(QWidget* Parent, const char* Name, QMessageBox::Icon Icon, const QString& Text,
        const QStringList& Choices);

}  // namespace app
