/*
 * Finds Qt's own translation and installs it in the running application, which must therefore
 * exist before LoadQtTranslation is called.
 */
#include "app/shell/QtTranslation.h"

#include <QCoreApplication>
#include <QLibraryInfo>

namespace app {

std::unique_ptr<QTranslator> QtTranslation(const QLocale& Locale, const QString& Dir) {
  auto Translator = std::make_unique<QTranslator>();
  // "qtbase" + "_" + "ru_RU", then "ru", as Qt itself looks them up.
  if (Translator->load(Locale, "qtbase", "_", Dir) ||
      Translator->load(QLocale(QLocale::Russian, QLocale::Russia), "qtbase", "_", Dir))
    return Translator;
  return nullptr;
}

void LoadQtTranslation(const QLocale& Locale) {
  std::unique_ptr<QTranslator> Translator =
      QtTranslation(Locale, QLibraryInfo::path(QLibraryInfo::TranslationsPath));
  if (!Translator) return;
  // The application becomes the owner, since installTranslator takes no ownership; release() then
  // keeps the unique_ptr from deleting a translator in use.
  Translator->setParent(QCoreApplication::instance());
  QCoreApplication::installTranslator(Translator.release());
}

}  // namespace app
