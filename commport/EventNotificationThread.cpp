#include "commport/EventNotificationThread.h"

#include "platform/Component.h"
#include "platform/Exception.h"

TEventNotificationThread::TEventNotificationThread(bool CreateSuspended, TComponent* AOwner)
    : TCrossThread(CreateSuspended), FOwner(AOwner) {}

TEventNotificationThread::~TEventNotificationThread() {
  TerminateAndWait();
  // Whatever is still queued is dropped; its copies are freed.
  TMSMsg Msg;
  while (FSpool.PeekMessage(Msg, CommErrorMessage, PortEventMessage, true)) FreeCopy(Msg);
}

void TEventNotificationThread::WaitInit() {
  if (FInitEvent.WaitFor(INFINITE) != wrSignaled)
    throw Exception("The thread does not respond to the INIT command");
}

void TEventNotificationThread::Terminate() {
  TCrossThread::Terminate();
  SignalWork();
}

void TEventNotificationThread::DoCommErrorEvent(TCommPortErrorEvent Event, TIOResult Error, bool /*MainThread*/) {
  auto* Copy = new TCommPortErrorEvent(Event);
  try {
    FSpool.PostMessage(CommErrorMessage, Copy, reinterpret_cast<void*>(static_cast<std::uintptr_t>(Error)), false);
  } catch (...) {
    delete Copy;
    throw;
  }
  SignalWork();
}

void TEventNotificationThread::DoCommPortEvent(TNotifyEvent Event, bool MainThread) {
  auto* Copy = new TNotifyEvent(Event);
  try {
    FSpool.PostMessage(PortEventMessage, Copy, reinterpret_cast<void*>(static_cast<std::uintptr_t>(MainThread)),
                       false);
  } catch (...) {
    delete Copy;
    throw;
  }
  SignalWork();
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
    while (!Terminated() && FSpool.PeekMessage(PMsg, CommErrorMessage, PortEventMessage, true)) Handle(PMsg);
  }
}

void TEventNotificationThread::Handle(const TMSMsg& Msg) {
  FEvent = reinterpret_cast<void*>(Msg.wParam);
  try {
    if (Msg.MsgID == CommErrorMessage) {
      FError = static_cast<TIOResult>(Msg.lParam);
      Synchronize([this] { DeliverCommErrorEvent(); });
    } else if (Msg.lParam != 0) {
      Synchronize([this] { DeliverPortEvent(); });
    } else {
      const auto* Event = static_cast<const TNotifyEvent*>(FEvent);
      if (Event->Assigned()) (*Event)(nullptr);
    }
  } catch (...) {
    // A handler's failure must not stop the deliveries that follow.
  }
  FreeCopy(Msg);
  FEvent = nullptr;
}

void TEventNotificationThread::FreeCopy(const TMSMsg& Msg) {
  if (Msg.MsgID == CommErrorMessage)
    delete reinterpret_cast<TCommPortErrorEvent*>(Msg.wParam);
  else
    delete reinterpret_cast<TNotifyEvent*>(Msg.wParam);
}

void TEventNotificationThread::DeliverCommErrorEvent() {
  const auto* Event = static_cast<const TCommPortErrorEvent*>(FEvent);
  if (Event != nullptr && Event->Assigned()) (*Event)(FError);
}

void TEventNotificationThread::DeliverPortEvent() {
  const auto* Event = static_cast<const TNotifyEvent*>(FEvent);
  if (Event != nullptr && Event->Assigned()) (*Event)(FOwner);
}
