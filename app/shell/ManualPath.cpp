/*
 * Picks the manual by testing for a regular file, first in the working folder, then at the
 * installed place.
 */
#include "app/shell/ManualPath.h"

#include <QDir>
#include <QFileInfo>

namespace app {

QString ManualPath(const QString& WorkDir, const QString& AppDir) {
  const QString Local = QDir(WorkDir).absoluteFilePath("Manual.pdf");
  if (QFileInfo(Local).isFile()) return Local;
  // cleanPath folds the "..": /opt/x/bin gives /opt/x/share/doc/tarnvik/Manual.pdf.
  const QString Installed = QDir::cleanPath(QDir(AppDir).absoluteFilePath(InstalledManual));
  if (QFileInfo(Installed).isFile()) return Installed;
  return Local;
}

}  // namespace app
