#include "app/shell/EventLoopDispatch.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <atomic>

#include "platform/MainThread.h"

namespace app {

namespace {
// One queued call at a time covers any number of wake-ups: it is cleared
// before the pending calls run, so work queued meanwhile posts again.
std::atomic<bool> Posted{false};
}  // namespace

void BindDispatcherToEventLoop() {
  platform::SetMainThread();
  platform::SetWakeMainThread([] {
    if (Posted.exchange(true)) return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [] {
          Posted = false;
          platform::CheckSynchronize(0);
        },
        Qt::QueuedConnection);
  });
  // Work queued before the binding.
  platform::CheckSynchronize(0);
}

void UnbindDispatcher() { platform::SetWakeMainThread({}); }

}  // namespace app
