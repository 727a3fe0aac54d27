/*
 * Finds and installs the translation of Qt's own texts: one function probes for the file, the
 * other loads it by path, and without a file nothing is installed.
 */
#include "app/QtTranslation.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

namespace app {

QString QtTranslationFile(const QLocale& Locale, const QString& Dir) {
  QTranslator Probe;
  // "qtbase" + "_" + "ru_RU", then "ru", as Qt itself looks them up.
  if (Probe.load(Locale, "qtbase", "_", Dir)) return Probe.filePath();
  if (Probe.load(QLocale(QLocale::Russian, QLocale::Russia), "qtbase", "_", Dir)) return Probe.filePath();
  return {};
}

void LoadQtTranslation(const QLocale& Locale) {
  const QString File = QtTranslationFile(Locale, QLibraryInfo::path(QLibraryInfo::TranslationsPath));
  if (File.isEmpty()) return;
  // The application object owns it and must exist by now; a failed load deletes it at once.
  auto* Translator = new QTranslator(QCoreApplication::instance());
  if (Translator->load(File))
    QCoreApplication::installTranslator(Translator);
  else
    delete Translator;
}

}  // namespace app
