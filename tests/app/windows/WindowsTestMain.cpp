/*
 * Runs the window test suites one after another in a single process and turns their summed results
 * into the exit status.
 */
#include "app/shell/Application.h"
#include "tests/app/windows/ProgramFixture.h"

int main(int argc, char** argv) {
  // Lives until main returns, so every suite below runs under this one application object.
  app::TApplication Application(argc, argv);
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
  Failed += RunExitQuestionTests(argc, argv);
  Failed += RunTrafficWindowTests(argc, argv);
  Failed += RunMotionChartTests(argc, argv);
  Failed += RunStoreTests(argc, argv);
  Failed += RunHandOffTests(argc, argv);
  Failed += RunLanguageTests(argc, argv);
  Failed += RunNetworkLineTests(argc, argv);
  // An exit status keeps only eight bits, so a raw sum of 256 would read as success.
  return Failed == 0 ? 0 : 1;
}
