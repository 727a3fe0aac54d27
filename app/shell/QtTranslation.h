#pragma once

#include <QLocale>
#include <QString>
#include <QTranslator>
#include <memory>

namespace app {

// Qt's own texts (standard dialogs and buttons) for Locale from Dir, loaded:
// the locale's own when Dir has them, else Russian, the language of the
// program's texts; null when Dir has neither.
std::unique_ptr<QTranslator> QtTranslation(const QLocale& Locale, const QString& Dir);

// Loads Qt's own texts for Locale into the application, over any loaded
// before; the translator stays installed for the process's life.
void LoadQtTranslation(const QLocale& Locale = QLocale::system());

}  // namespace app
