// Renders every window of the program as the operator sees it, to PNG files
// in the folder given as the argument: run it under Xvfb (xvfb-run -a) or
// offscreen and look at the pictures.

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QMessageBox>
#include <cstdio>
#include <string>

#include "app/Application.h"
#include "app/ErrorGuard.h"
#include "app/Resources.h"
#include "tests/app/ProgramFixture.h"
#include "tests/support/TestSupport.h"

namespace {

QString Folder;

void Settle(int Ms) {
  QDeadlineTimer Until(Ms);
  while (!Until.hasExpired()) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

void Save(QWidget* W, const char* Name) {
  Settle(300);
  const QString Path = QDir(Folder).filePath(Name);
  if (!W->grab().save(Path)) std::fprintf(stderr, "cannot write %s\n", qPrintable(Path));
  std::printf("%s\n", qPrintable(Path));
}

bool WaitFor(TMain_Fm& M, int Panel, const QString& Text) {
  QDeadlineTimer Until(20000);
  while (M.StatusText(Panel) != Text && !Until.hasExpired())
    QApplication::processEvents(QEventLoop::AllEvents, 50);
  return M.StatusText(Panel) == Text;
}

}  // namespace

int main(int argc, char** argv) {
  app::TApplication Application(argc, argv);
  Folder = argc > 1 ? QString(argv[1]) : QString(".");
  QDir().mkpath(Folder);
  {
    testsupport::TSimulator Sim;
    TProgram P;
    TMain_Fm& M = *P.Main_Fm;
    P.OpenPort(Sim.Port());
    if (!WaitFor(M, 1, "ver. 1.2")) std::fprintf(stderr, "the status bar never showed the version\n");
    Save(&M, "frame.png");

    M.ReadData->trigger();
    M.Motion_Param->trigger();
    M.Input_Data->trigger();
    M.Output_Data->trigger();
    Sim.WriteLine("in 1 on");
    Sim.WriteLine("in 3 on");
    Settle(1500);
    Save(&M, "editor-monitors.png");
    M.DestroyChildWindows();

    M.ConnectionType->trigger();
    Save(&M, "connection.png");
    M.About->trigger();
    Save(&M, "about.png");

    QMessageBox Box(QMessageBox::Critical, app::Title, app::ErrorText("--: Serial port does not exists!"),
                    QMessageBox::Ok, &M);
    Box.show();
    Save(&Box, "error.png");
  }
  return 0;
}
