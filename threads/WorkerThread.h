#pragma once

#include <exception>
#include <utility>

#include "threads/CrossThread.h"
#include "threads/JobSpool.h"

// Base of the stack's worker threads: the jobs a worker receives, each owned
// by the spool until the worker takes it, and the hand-over of an exception
// caught in the worker to the main thread.
template <class TJob>
class TWorkerThread : public TCrossThread {
 public:
  using TCrossThread::TCrossThread;

  // The last exception handed over (read it on the main thread).
  std::exception_ptr GetLastError() const { return FLastError; }

 protected:
  // Runs Work. An exception it raises is kept in Kept and handed to the main
  // thread, where SyncException runs; the worker goes on. False then.
  template <class F>
  bool Guarded(std::exception_ptr& Kept, F&& Work) {
    try {
      std::forward<F>(Work)();
      return true;
    } catch (...) {
      Kept = std::current_exception();
      HandOver(Kept);
      return false;
    }
  }
  // Runs on the main thread after an exception was handed over.
  virtual void SyncException() {}

  TJobSpool<TJob> FSpool;

 private:
  void HandOver(const std::exception_ptr& Error) {
    try {
      Synchronize([this, Error] {
        FLastError = Error;
        SyncException();
      });
    } catch (...) {
      // Nothing is left to tell: the worker goes on.
    }
  }

  std::exception_ptr FLastError;
};
