/*
 * Runs the process set-up in the constructor, and takes the dispatcher off the event loop before
 * the QApplication member is destroyed.
 */
#include "app/shell/Application.h"

#include "app/shell/EventLoopDispatch.h"
#include "app/shell/QtTranslation.h"
#include "app/shell/Resources.h"
#include "tags/TagMananger.h"

namespace app {

TApplication::TStackGlobals::TStackGlobals() { TTagMananger::Global(); }

TApplication::TApplication(int& argc, char** argv) : FApplication(argc, argv) {
  SetUpApplication();
  LoadQtTranslation();
  BindDispatcherToEventLoop();
}

TApplication::~TApplication() { UnbindDispatcher(); }

}  // namespace app
