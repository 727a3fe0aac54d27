#include <QApplication>
#include <QFile>
#include <QTimer>
#include <cstring>
#include <memory>

#include "app/device/DataModule1.h"
#include "app/shell/Application.h"
#include "app/shell/ErrorGuard.h"
#include "app/windows/Main_Fm.h"

namespace {

// The parameter file named on the command line: the first argument that is
// no option ("--" ends the options). QApplication has taken its own already.
const char* FileArgument(int argc, char** argv) {
  bool Options = true;
  for (int I = 1; I < argc; ++I) {
    if (Options && std::strcmp(argv[I], "--") == 0)
      Options = false;
    else if (!Options || argv[I][0] != '-')
      return argv[I];
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  app::TApplication Application(argc, argv);
  int Result = 0;
  {
    auto Main_Fm = std::make_unique<TMain_Fm>();
    auto Module = std::make_unique<TDataModule1>();
    Main_Fm->show();
    if (const char* File = FileArgument(argc, argv)) {
      // Once the loop runs, so that an error box is shown like any command's.
      TMain_Fm* Frame = Main_Fm.get();
      const QString Name = QFile::decodeName(File);
      QTimer::singleShot(0, Frame,
                         [Frame, Name] { app::Guarded(Frame, [&] { Frame->ParamFile->LoadChosen(Name); }); });
    }
    Result = QApplication::exec();
    // Reverse order: child windows, the device module, the frame.
    Main_Fm->DestroyChildWindows();
    Module.reset();
    Main_Fm.reset();
  }
  return Result;
}
