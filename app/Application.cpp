/*
 * Ties the stack's main-thread dispatcher to the Qt event loop for the application's lifetime; the
 * destructor unbinds it while the FApplication base still exists.
 */
#include "app/Application.h"

#include "app/EventLoopDispatch.h"
#include "app/QtTranslation.h"
#include "app/Resources.h"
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
