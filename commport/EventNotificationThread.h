#pragma once

#include "commport/CommPortTypes.h"
#include "threads/CrossEvent.h"
#include "threads/CrossThread.h"
#include "threads/MessageSpool.h"

class TComponent;

// Delivers a port's events without making the raising thread wait: its own
// events go to the main thread, drivers' port handlers run on this thread.
class TEventNotificationThread : public TCrossThread {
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
  void DoCommPortEvent(TNotifyEvent Event, bool MainThread);

 protected:
  void Execute() override;
  void SignalWork();
  // Sleeps until SignalWork (also called by Terminate).
  void WaitForWork();
  void DeliverCommErrorEvent();
  void DeliverPortEvent();

 private:
  void Handle(const TMSMsg& Msg);
  static void FreeCopy(const TMSMsg& Msg);

  TMSMsg PMsg;
  TComponent* FOwner;
  void* FEvent = nullptr;
  TIOResult FError = iorNone;
  TCrossEvent FDoSomethingEvent{nullptr, true, false, ""};
  TCrossEvent FInitEvent{nullptr, true, false, ""};
  TMessageSpool FSpool;
};
