/*
 * Queues a port's events from whichever thread raises them and delivers them one at a time on this
 * worker. A post goes into FSpool and sets FDoSomethingEvent; Execute wakes, drains the spool and
 * passes each job to Handle, which runs it here or on the main thread through Synchronize.
 * FRunLock joins taking a job to recording its listener in FRunning, on which ForgetListener
 * relies.
 */
#include "commport/EventNotificationThread.h"

#include <utility>

#include "platform/Component.h"
#include "platform/Exception.h"
#include "platform/MainThread.h"
#include "platform/System.h"

TEventNotificationThread::TEventNotificationThread(bool CreateSuspended, TComponent* AOwner)
    : TWorkerThread(CreateSuspended), FOwner(AOwner) {}

// Whatever is still queued is dropped with the spool.
TEventNotificationThread::~TEventNotificationThread() { TerminateAndWait(); }

void TEventNotificationThread::WaitInit() {
  if (FInitEvent.WaitFor(INFINITE) != wrSignaled)
    throw Exception("The thread does not respond to the INIT command");
}

void TEventNotificationThread::Terminate() {
  // The base call comes first, so that the worker woken by the signal finds Terminated true and
  // leaves both loops.
  TCrossThread::Terminate();
  SignalWork();
}

void TEventNotificationThread::DoCommErrorEvent(TCommPortErrorEvent Event, TIOResult Error,
                                                bool /*MainThread*/) {
  TPortEventJob Job;
  Job.ErrorEvent = Event;
  Job.Error = Error;
  FSpool.Post(CommErrorMessage, std::move(Job), false);
  SignalWork();
}

void TEventNotificationThread::DoCommPortEvent(TNotifyEvent Event, bool MainThread, const void* Listener) {
  TPortEventJob Job;
  Job.Event = Event;
  Job.MainThread = MainThread;
  Job.Listener = Listener;
  FSpool.Post(PortEventMessage, std::move(Job), false);
  SignalWork();
}

void TEventNotificationThread::ForgetListener(const void* Listener) {
  if (Listener == nullptr) return;
  {
    // Under this lock a job of Listener is either still queued and removed here, or already shown
    // in FRunning and waited for below; it cannot slip between the two.
    std::lock_guard<std::mutex> G(FRunLock);
    FSpool.RemoveIf([Listener](const auto& E) { return E.Job.Listener == Listener; });
  }
  // A handler forgetting its own listener would otherwise wait for an FRunning that only this
  // thread clears, after that handler returns.
  if (platform::CurrentThreadId() == GetUniqueID()) return;
  if (platform::IsMainThread()) {
    // A handler may be waiting for the main thread meanwhile.
    platform::RunPendingUntil([this, Listener] { return !Running(Listener); });
  } else {
    std::unique_lock<std::mutex> L(FRunLock);
    FRunDone.wait(L, [this, Listener] { return FRunning != Listener; });
  }
}

bool TEventNotificationThread::Running(const void* Listener) {
  std::lock_guard<std::mutex> G(FRunLock);
  return FRunning == Listener;
}

void TEventNotificationThread::SignalWork() { FDoSomethingEvent.SetEvent(); }

void TEventNotificationThread::WaitForWork() {
  // A post made after the reset is found by the drain that follows, or
  // signals again; none is missed.
  FDoSomethingEvent.WaitFor(INFINITE);
  FDoSomethingEvent.ResetEvent();
}

void TEventNotificationThread::Execute() {
  FInitEvent.SetEvent();
  while (!Terminated()) {
    WaitForWork();
    while (!Terminated()) {
      std::unique_lock<std::mutex> L(FRunLock);
      auto Msg = FSpool.Take(CommErrorMessage, PortEventMessage);
      // One signal may stand for several posts, so the spool is emptied before sleeping again.
      if (!Msg) break;
      FRunning = Msg->Job.Listener;
      L.unlock();
      Handle(Msg->MsgID, Msg->Job);
      L.lock();
      FRunning = nullptr;
      L.unlock();
      // Wakes waiters on other threads; the main thread waits in RunPendingUntil instead and is
      // notified separately.
      FRunDone.notify_all();
      platform::NotifyMainThread();
    }
  }
}

void TEventNotificationThread::Handle(std::uint32_t MsgID, const TPortEventJob& Job) {
  // Borrowed from the message Execute holds, so it is valid only until Handle returns.
  FEvent = &Job;
  try {
    if (MsgID == CommErrorMessage) {
      FError = Job.Error;
      Synchronize([this] { DeliverCommErrorEvent(); });
    } else if (Job.MainThread) {
      Synchronize([this] { DeliverPortEvent(); });
    } else if (Job.Event.Assigned()) {
      Job.Event(nullptr);
    }
  } catch (...) {
    // A handler's failure must not stop the deliveries that follow.
  }
  FEvent = nullptr;
}

void TEventNotificationThread::DeliverCommErrorEvent() {
  if (FEvent != nullptr && FEvent->ErrorEvent.Assigned()) FEvent->ErrorEvent(FError);
}

void TEventNotificationThread::DeliverPortEvent() {
  if (FEvent != nullptr && FEvent->Event.Assigned()) FEvent->Event(FOwner);
}
