#include <QApplication>
#include <memory>

#include "app/DataModule1.h"
#include "app/EventLoopDispatch.h"
#include "app/Main_Fm.h"
#include "app/Resources.h"
#include "tags/TagMananger.h"

int main(int argc, char** argv) {
  // The lower layers' process-wide objects come first.
  TTagMananger::Global();

  QApplication Application(argc, argv);
  app::SetUpApplication();
  app::BindDispatcherToEventLoop();

  int Result = 0;
  {
    auto Main_Fm = std::make_unique<TMain_Fm>();
    auto Module = std::make_unique<TDataModule1>();
    Main_Fm->show();
    Result = QApplication::exec();
    // Reverse order: child windows, the device module, the frame.
    Main_Fm->DestroyChildWindows();
    Module.reset();
    Main_Fm.reset();
  }
  app::UnbindDispatcher();
  return Result;
}
