#pragma once

#include <QString>
#include <functional>

class QWidget;

// The one guard around every command handler: an exception that escapes the
// handler ends it and is shown in the program's error box; the program goes on.
namespace app {

// The box's text: the message, with "." appended when its last character
// sorts above "." (so "Out of bounds!" stays as it is).
QString ErrorText(const QString& Message);

// The error box: titled with the program's title, an error icon and OK.
void ShowError(QWidget* Parent, const QString& Message);

void Guarded(QWidget* Parent, const std::function<void()>& Handler);

}  // namespace app
