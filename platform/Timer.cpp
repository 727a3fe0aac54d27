/*
 * A worker thread waits out each period and queues a tick for the main thread, where the handler
 * runs. Changing the interval or the enabled flag wakes the worker, which then starts a fresh
 * period. Queued ticks hold the shared state weakly, so a tick that outlives the timer does
 * nothing.
 */
#include "platform/Timer.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/MainThread.h"

namespace platform {

struct TTimer::TState : std::enable_shared_from_this<TTimer::TState> {
  std::mutex Lock;
  std::condition_variable Changed;
  unsigned Interval = 1000;
  bool Enabled = false;
  bool Quit = false;
  bool TickQueued = false;
  unsigned Generation = 0;  // bumped by every change, restarts the period
  std::function<void()> Handler;
  std::thread Worker;

  void Run() {
    std::unique_lock<std::mutex> L(Lock);
    while (!Quit) {
      if (!Enabled || Interval == 0) {
        Changed.wait(L);
        continue;
      }
      const unsigned Gen = Generation;
      const auto Due = std::chrono::steady_clock::now() + std::chrono::milliseconds(Interval);
      // True means quit or changed settings, so the loop starts over: going from 1000 to 200 ms
      // after 900 ms waits another 200 ms.
      if (Changed.wait_until(L, Due, [&] { return Quit || Gen != Generation; })) continue;
      // At most one tick is pending; periods that end while the main thread is busy are skipped,
      // not piled up.
      if (TickQueued) continue;
      TickQueued = true;
      std::weak_ptr<TState> Weak = weak_from_this();
      // Posted without our lock: the dispatcher's wake hook may call back
      // into the timer.
      L.unlock();
      Queue([Weak] {
        std::shared_ptr<TState> S = Weak.lock();
        if (!S) return;
        std::function<void()> H;
        {
          std::lock_guard<std::mutex> G(S->Lock);
          // Cleared before the handler runs, so a period ending during a long handler can queue
          // the next tick.
          S->TickQueued = false;
          if (S->Quit || !S->Enabled) return;
          // Copied so that it runs unlocked and may call the timer's setters.
          H = S->Handler;
        }
        if (H) H();
      });
      L.lock();
    }
  }
};

TTimer::TTimer() : FState(std::make_shared<TState>()) {}

TTimer::~TTimer() {
  {
    std::lock_guard<std::mutex> G(FState->Lock);
    FState->Quit = true;
  }
  FState->Changed.notify_all();
  // Joined after the lock is released, because the worker needs it to see Quit.
  if (FState->Worker.joinable()) FState->Worker.join();
}

unsigned TTimer::GetInterval() const {
  std::lock_guard<std::mutex> G(FState->Lock);
  return FState->Interval;
}

void TTimer::SetInterval(unsigned Ms) {
  {
    std::lock_guard<std::mutex> G(FState->Lock);
    if (FState->Interval == Ms) return;
    FState->Interval = Ms;
    ++FState->Generation;
  }
  FState->Changed.notify_all();
}

bool TTimer::GetEnabled() const {
  std::lock_guard<std::mutex> G(FState->Lock);
  return FState->Enabled;
}

void TTimer::SetEnabled(bool Value) {
  {
    std::lock_guard<std::mutex> G(FState->Lock);
    if (FState->Enabled == Value) return;
    FState->Enabled = Value;
    ++FState->Generation;
    // The worker is started on first use: a timer never enabled costs no thread.
    if (Value && !FState->Worker.joinable()) {
      std::shared_ptr<TState> S = FState;
      FState->Worker = std::thread([S] { S->Run(); });
    }
  }
  FState->Changed.notify_all();
}

void TTimer::SetOnTimer(std::function<void()> Handler) {
  std::lock_guard<std::mutex> G(FState->Lock);
  FState->Handler = std::move(Handler);
}

}  // namespace platform
