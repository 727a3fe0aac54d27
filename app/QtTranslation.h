#pragma once

#include <QLocale>
#include <QString>

namespace app {

// The file of Qt's own texts (standard dialogs and buttons) for Locale in
// Dir: the locale's own when Dir has it, else Russian, the language of the
// program's texts; empty when Dir has neither.
QString QtTranslationFile(const QLocale& Locale, const QString& Dir);

// Loads Qt's own texts for Locale into the application, over any loaded
// before; the translator stays installed for the process's life.
void LoadQtTranslation(const QLocale& Locale = QLocale::system());

}  // namespace app
