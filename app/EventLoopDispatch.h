#pragma once

// Binds the stack's main-thread dispatcher to Qt's event loop: work that a
// worker hands to the main thread (Synchronize, queued results, port events)
// runs on the GUI thread from one queued call, without a polling timer.
namespace app {

// Call once on the GUI thread after the QApplication exists.
void BindDispatcherToEventLoop();
// Removes the binding; call before the QApplication goes away.
void UnbindDispatcher();

}  // namespace app
