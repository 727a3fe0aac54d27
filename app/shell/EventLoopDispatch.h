#pragma once

#include <QMetaObject>
#include <QObject>
#include <atomic>
#include <memory>
#include <type_traits>
#include <utility>

// Binds the stack's main-thread dispatcher to Qt's event loop: work that a
// worker hands to the main thread (Synchronize, queued results, port events)
// runs on the GUI thread from one queued call, without a polling timer.
namespace app {

// Call once on the GUI thread after the QApplication exists.
void BindDispatcherToEventLoop();
// Removes the binding; call before the QApplication goes away.
void UnbindDispatcher();

// The order of hand-offs, as the thread sanitizer can see it: Qt hands a
// queued call over under a lock and a reference count of its own, which the
// sanitizer does not see, so each side of a hand-off also passes through this
// one atomic. Constant-initialised: no thread ever wrote it unordered.
inline std::atomic<unsigned> HandOffOrder{0};

// A call carried from one thread to another. It passes through HandOffOrder
// once built and before and after it is taken out to run; the sender's writes
// are then seen to come before the call, and the call before Qt frees it on
// whichever thread lets go of it last. What the call carries is destroyed on
// the thread that ran it.
template <class TFn>
class THandOff {
 public:
  explicit THandOff(TFn Fn) : FFn(new TFn(std::move(Fn))) { Pass(); }
  THandOff(THandOff&& Other) noexcept : FFn(std::exchange(Other.FFn, nullptr)) { Pass(); }
  THandOff(const THandOff&) = delete;
  THandOff& operator=(const THandOff&) = delete;
  THandOff& operator=(THandOff&&) = delete;
  // A call dropped unrun (its context went first) is destroyed here.
  ~THandOff() {
    Pass();
    delete FFn;
  }

  void operator()() {
    Pass();
    const std::unique_ptr<TFn> Fn(std::exchange(FFn, nullptr));
    Pass();
    if (Fn) (*Fn)();
  }

 private:
  static void Pass() { HandOffOrder.fetch_add(1, std::memory_order_acq_rel); }

  TFn* FFn;
};

// Runs Fn later on Context's thread, from any thread; dropped unrun if
// Context is destroyed first.
template <class TFn>
void PostTo(QObject* Context, TFn&& Fn) {
  QMetaObject::invokeMethod(Context, THandOff<std::decay_t<TFn>>(std::forward<TFn>(Fn)),
                            Qt::QueuedConnection);
}

}  // namespace app
