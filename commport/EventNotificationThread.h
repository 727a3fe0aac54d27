#pragma once

#include <condition_variable>
#include <mutex>

#include "commport/CommPortTypes.h"
#include "threads/CrossEvent.h"
#include "threads/WorkerThread.h"

class TComponent;

// One queued port event: an error event with its result, or a notify event
// and where it runs. Listener names the protocol driver a handler belongs
// to, so that its handlers can be dropped when it leaves the port.
struct TPortEventJob {
  TCommPortErrorEvent ErrorEvent;
  TIOResult Error = iorNone;
  TNotifyEvent Event;
  bool MainThread = false;
  const void* Listener = nullptr;
};

// Delivers a port's events without making the raising thread wait: its own
// events go to the main thread, drivers' port handlers run on this thread.
class TEventNotificationThread : public TWorkerThread<TPortEventJob> {
 public:
  static constexpr std::uint32_t CommErrorMessage = 4;
  static constexpr std::uint32_t PortEventMessage = 5;

  TEventNotificationThread(bool CreateSuspended, TComponent* AOwner);
  ~TEventNotificationThread() override;

  // Blocks until Execute has begun.
  void WaitInit();
  void Terminate() override;
  // MainThread is ignored: error events always reach the main thread.
  void DoCommErrorEvent(TCommPortErrorEvent Event, TIOResult Error, bool MainThread);
  // MainThread false runs Event here, with a null sender.
  void DoCommPortEvent(TNotifyEvent Event, bool MainThread, const void* Listener = nullptr);
  // Drops the queued events of Listener, then waits until a handler of it
  // that is running has returned (unless called from that handler). The
  // caller must not hold what such a handler may wait for.
  void ForgetListener(const void* Listener);

 protected:
  void Execute() override;
  void SignalWork();
  // Sleeps until SignalWork (also called by Terminate).
  void WaitForWork();
  void DeliverCommErrorEvent();
  void DeliverPortEvent();

 private:
  void Handle(std::uint32_t MsgID, const TPortEventJob& Job);
  bool Running(const void* Listener);

  TComponent* FOwner;
  // The event being delivered.
  const TPortEventJob* FEvent = nullptr;
  TIOResult FError = iorNone;
  TCrossEvent FDoSomethingEvent{nullptr, true, false, ""};
  TCrossEvent FInitEvent{nullptr, true, false, ""};
  // Guards taking a job together with FRunning, the listener whose handler
  // runs now.
  std::mutex FRunLock;
  std::condition_variable FRunDone;
  const void* FRunning = nullptr;
};
