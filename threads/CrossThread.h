#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/Object.h"

// Base of every worker thread. The thread is created suspended (or started at
// once) and runs Execute until it returns; Terminate only raises the flag that
// Execute polls.
//
// A derived class must call TerminateAndWait() first thing in its destructor:
// Execute belongs to the derived class, so it has to end before the derived
// part is torn down. For the same reason a class with state of its own is
// created suspended and woken once constructed: created running, Execute may
// start before the derived constructor has finished.
class TCrossThread : public TObject {
 public:
  explicit TCrossThread(bool CreateSuspended);
  ~TCrossThread() override;
  TCrossThread(const TCrossThread&) = delete;
  TCrossThread& operator=(const TCrossThread&) = delete;

  // Starts a thread that was created suspended.
  void WakeUp();
  virtual void Terminate();
  bool GetTerminated() const { return FTerminated.load(); }
  // Waits until Execute has returned (at once for a thread never started).
  // On the main thread it keeps running pending Synchronize calls meanwhile,
  // so it cannot deadlock with a worker that waits for the main thread.
  void WaitFor();
  bool GetFinished() const { return FFinished.load(); }
  // The operating system's identifier of the thread.
  std::int64_t GetUniqueID() const { return FUniqueID; }

 protected:
  virtual void Execute() = 0;
  bool Terminated() const { return FTerminated.load(); }
  // Runs Method on the main thread and waits until it has returned.
  void Synchronize(const std::function<void()>& Method);
  // Terminate, then WaitFor. Call from the derived destructor.
  void TerminateAndWait();

 private:
  void Run();

  std::mutex FLock;
  std::condition_variable FStateChanged;
  bool FStarted = false;
  bool FQuitUnstarted = false;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  std::int64_t FUniqueID = 0;
  std::thread FThread;
};
