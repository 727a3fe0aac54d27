#include "app/shell/Resources.h"

#include <QApplication>
#include <QIcon>

// Outside any namespace, as the resource initialiser must be.
static void InitIcons() { Q_INIT_RESOURCE(icons); }

namespace app {

void SetUpApplication() {
  InitIcons();
  QApplication::setApplicationName(Title);
  QApplication::setOrganizationName(Title);
  QApplication::setWindowIcon(QIcon(":/icons/Tarnvik.png"));
}

}  // namespace app
