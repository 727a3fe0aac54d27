#include "threads/CrossThread.h"

#include "platform/MainThread.h"
#include "platform/System.h"

TCrossThread::TCrossThread(bool CreateSuspended) {
  FThread = std::thread([this] { Run(); });
  std::unique_lock<std::mutex> L(FLock);
  // The id is known once the thread is up; it waits at the gate for WakeUp.
  FStateChanged.wait(L, [this] { return FUniqueID != 0; });
  if (!CreateSuspended) {
    FStarted = true;
    FStateChanged.notify_all();
  }
}

TCrossThread::~TCrossThread() {
  // Execute has normally ended already (derived destructor); this only
  // releases a thread that never started.
  {
    std::lock_guard<std::mutex> G(FLock);
    if (!FStarted) FQuitUnstarted = true;
    FTerminated = true;
  }
  FStateChanged.notify_all();
  WaitFor();
  if (FThread.joinable()) FThread.join();
}

void TCrossThread::Run() {
  std::unique_lock<std::mutex> L(FLock);
  FUniqueID = platform::CurrentThreadId();
  FStateChanged.notify_all();
  FStateChanged.wait(L, [this] { return FStarted || FQuitUnstarted; });
  const bool Go = FStarted && !FQuitUnstarted;
  L.unlock();
  if (Go) {
    try {
      Execute();
    } catch (...) {
      // A worker's escaping exception ends the worker, not the process.
    }
  }
  L.lock();
  FFinished = true;
  FStateChanged.notify_all();
  L.unlock();
  // A main thread waiting for us sleeps on the dispatcher.
  platform::NotifyMainThread();
}

void TCrossThread::WakeUp() {
  std::lock_guard<std::mutex> G(FLock);
  if (FStarted || FQuitUnstarted) return;
  FStarted = true;
  FStateChanged.notify_all();
}

void TCrossThread::Terminate() { FTerminated = true; }

void TCrossThread::WaitFor() {
  std::unique_lock<std::mutex> L(FLock);
  if (!FStarted) return;
  if (platform::IsMainThread()) {
    L.unlock();
    platform::RunPendingUntil([this] { return FFinished.load(); });
  } else {
    FStateChanged.wait(L, [this] { return FFinished.load(); });
  }
}

void TCrossThread::Synchronize(const std::function<void()>& Method) { platform::Synchronize(Method); }

void TCrossThread::TerminateAndWait() {
  Terminate();
  WaitFor();
}
