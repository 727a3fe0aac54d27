/*
 * Runs the window test suites one after another in a single process, under one application object
 * and one dispatcher binding, and folds their summed results into the exit status.
 */
#include <QApplication>

#include "app/EventLoopDispatch.h"
#include "app/Resources.h"
#include "tags/TagMananger.h"
#include "tests/app/ProgramFixture.h"

int main(int argc, char** argv) {
  TTagMananger::Global();
  QApplication Application(argc, argv);
  app::SetUpApplication();
  app::BindDispatcherToEventLoop();
  int Failed = 0;
  Failed += RunDeviceModuleTests(argc, argv);
  Failed += RunMainWindowTests(argc, argv);
  Failed += RunConnectionWindowTests(argc, argv);
  Failed += RunMonitorsTests(argc, argv);
  Failed += RunEditorTests(argc, argv);
  Failed += RunReadBackTests(argc, argv);
  Failed += RunParamFileTests(argc, argv);
  Failed += RunOperatorSessionTests(argc, argv);
  Failed += RunManualPathTests(argc, argv);
  Failed += RunFaultsTests(argc, argv);
  app::UnbindDispatcher();
  // Returned as it is, a sum of 256 would read as success where only the low eight bits are kept.
  return Failed == 0 ? 0 : 1;
}
