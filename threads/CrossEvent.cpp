/*
 * Builds an event from a flag, a mutex and a condition variable. SetEvent raises the flag and
 * wakes waiters; WaitFor tests the flag under the lock, so an earlier signal still counts.
 */
#include "threads/CrossEvent.h"

#include <chrono>

TCrossEvent::TCrossEvent(void* /*EventAttributes*/, bool AManualReset, bool InitialState,
                         const std::string& /*Name*/)
    : FManualReset(AManualReset) {
  FEvent.Signalled = InitialState;
}

bool TCrossEvent::ResetEvent() {
  std::lock_guard<std::mutex> G(FEvent.Lock);
  FEvent.Signalled = false;
  return true;
}

bool TCrossEvent::SetEvent() {
  {
    std::lock_guard<std::mutex> G(FEvent.Lock);
    FEvent.Signalled = true;
  }
  // Notified after unlocking, so a woken thread need not wait for this one's lock.
  if (FManualReset)
    FEvent.Cv.notify_all();
  else
    FEvent.Cv.notify_one();
  return true;
}

TWaitResult TCrossEvent::WaitFor(std::uint32_t Timeout) {
  try {
    std::unique_lock<std::mutex> L(FEvent.Lock);
    auto IsSet = [this] { return FEvent.Signalled; };
    if (Timeout == INFINITE)
      FEvent.Cv.wait(L, IsSet);
    else if (!FEvent.Cv.wait_for(L, std::chrono::milliseconds(Timeout), IsSet))
      return wrTimeout;
    // Still under the lock, so no second waiter can take the same signal.
    if (!FManualReset) FEvent.Signalled = false;
    return wrSignaled;
  } catch (...) {
    return wrError;
  }
}
