#include "platform/MainThread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {
namespace {

struct TDispatcher {
  std::mutex Lock;
  std::condition_variable Pending;
  std::deque<std::function<void()>> Calls;
  std::function<void()> Wake;
  // Bumped by NotifyMainThread, so that a notification is never missed.
  std::uint64_t Notes = 0;
  std::atomic<std::thread::id> MainId{std::this_thread::get_id()};
};

TDispatcher& Dispatcher() {
  // Never destroyed: workers may still post while statics are torn down.
  static TDispatcher* D = new TDispatcher;
  return *D;
}

// Captures the thread that runs static initialisation, the process's first.
[[maybe_unused]] const bool MainCaptured = (Dispatcher(), true);

void Post(std::function<void()> Fn) {
  TDispatcher& D = Dispatcher();
  std::function<void()> Wake;
  {
    std::lock_guard<std::mutex> G(D.Lock);
    D.Calls.push_back(std::move(Fn));
    Wake = D.Wake;
  }
  D.Pending.notify_all();
  if (Wake) Wake();
}

}  // namespace

bool IsMainThread() { return std::this_thread::get_id() == Dispatcher().MainId.load(); }

void SetMainThread() { Dispatcher().MainId.store(std::this_thread::get_id()); }

void Synchronize(const std::function<void()>& Fn) {
  if (IsMainThread()) {
    Fn();
    return;
  }
  struct TDone {
    std::mutex Lock;
    std::condition_variable Cv;
    bool Finished = false;
    std::exception_ptr Error;
  };
  auto Done = std::make_shared<TDone>();
  Post([Done, &Fn] {
    std::exception_ptr Error;
    try {
      Fn();
    } catch (...) {
      Error = std::current_exception();
    }
    std::lock_guard<std::mutex> G(Done->Lock);
    Done->Error = std::move(Error);
    Done->Finished = true;
    Done->Cv.notify_all();
  });
  std::unique_lock<std::mutex> L(Done->Lock);
  Done->Cv.wait(L, [&] { return Done->Finished; });
  // The exception is taken over here, so it is freed on this thread only.
  std::exception_ptr Error = std::move(Done->Error);
  L.unlock();
  if (Error) std::rethrow_exception(Error);
}

void Queue(std::function<void()> Fn) { Post(std::move(Fn)); }

bool CheckSynchronize(int TimeoutMs) {
  if (!IsMainThread()) return false;
  TDispatcher& D = Dispatcher();
  std::unique_lock<std::mutex> L(D.Lock);
  if (TimeoutMs > 0)
    D.Pending.wait_for(L, std::chrono::milliseconds(TimeoutMs), [&] { return !D.Calls.empty(); });
  // Most pumps find nothing: a batch (a deque allocates even when empty)
  // is built only for calls that are there.
  if (D.Calls.empty()) return false;
  std::deque<std::function<void()>> Batch;
  Batch.swap(D.Calls);
  L.unlock();
  while (!Batch.empty()) {
    std::function<void()> Fn = std::move(Batch.front());
    Batch.pop_front();
    try {
      Fn();
    } catch (...) {
      // Nothing queued is lost: the rest runs on the next pump.
      std::lock_guard<std::mutex> G(D.Lock);
      D.Calls.insert(D.Calls.begin(), std::make_move_iterator(Batch.begin()),
                     std::make_move_iterator(Batch.end()));
      throw;
    }
  }
  return true;
}

void RunPendingUntil(const std::function<bool()>& Done) {
  TDispatcher& D = Dispatcher();
  for (;;) {
    std::uint64_t Seen = 0;
    {
      std::lock_guard<std::mutex> G(D.Lock);
      Seen = D.Notes;
    }
    if (Done()) return;
    CheckSynchronize(0);
    if (Done()) return;
    std::unique_lock<std::mutex> L(D.Lock);
    D.Pending.wait(L, [&] { return !D.Calls.empty() || D.Notes != Seen; });
  }
}

void NotifyMainThread() {
  TDispatcher& D = Dispatcher();
  {
    std::lock_guard<std::mutex> G(D.Lock);
    ++D.Notes;
  }
  D.Pending.notify_all();
}

void SetWakeMainThread(std::function<void()> Hook) {
  TDispatcher& D = Dispatcher();
  std::lock_guard<std::mutex> G(D.Lock);
  D.Wake = std::move(Hook);
}

}  // namespace platform
