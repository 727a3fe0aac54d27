#include "commport/CommPortDriver.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "commport/EventNotificationThread.h"
#include "platform/Exception.h"
#include "platform/HookSlot.h"
#include "platform/MainThread.h"
#include "platform/ScopeGuard.h"
#include "platform/System.h"
#include "platform/Timer.h"

constinit platform::THookSlot<commport::TProtocolDriverHooks> commport::ProtocolDriverHooks;

namespace {
bool HasReadHalf(TIOCommand Cmd) { return Cmd == iocRead || Cmd == iocReadWrite || Cmd == iocWriteRead; }
bool HasWriteHalf(TIOCommand Cmd) { return Cmd == iocReadWrite || Cmd == iocWrite || Cmd == iocWriteRead; }
}  // namespace

TCommPortDriver::TCommPortDriver(TComponent* AOwner) : TComponent(AOwner) {
  FTimer = std::make_unique<platform::TTimer>();
  FTimer->SetInterval(1000);
  FTimer->SetOnTimer([this] { UpdateStatistics(); });
  PEventUpdater = std::make_unique<TEventNotificationThread>(true, this);
  PEventUpdater->WakeUp();
  PEventUpdater->WaitInit();
}

// A concrete port has normally shut down already; if it did not, its close
// can no longer run here.
TCommPortDriver::~TCommPortDriver() { Shutdown(false); }

void TCommPortDriver::Shutdown(bool CloseDevice) {
  if (FShutDown) return;
  FShutDown = true;
  FDestroying = true;
  Destroying();

  for (TComponent* Prot : std::vector<TComponent*>(Protocols))
    if (auto Detach = commport::ProtocolDriverHooks.Get().DetachFromPort) Detach(Prot);

  // Each driver hears of it once, although handling it unregisters the driver.
  const IPortDriverEventNotificationArray Told = EventInterfaces;
  for (IPortDriverEventNotification* Intf : Told) Intf->HandlePortRemoved(this);

  // A close handed to the closer is left to the close below.
  StopCloser();
  // A command still running ends first; it may be raising an event.
  std::lock_guard<std::recursive_mutex> G(PIOCmdCS);
  PEventUpdater.reset();

  // The concrete port's close runs here; this is why it calls us first.
  if (CloseDevice) {
    bool Ok = true;
    CloseAndReport(Ok);
  }
  FTimer.reset();
  Protocols.clear();
  EventInterfaces.clear();
  CloseLogFile();
}

// ---------------------------------------------------------------------------
// Registration of protocol drivers.

void TCommPortDriver::AddProtocol(TComponent* Prot) {
  if (auto* Intf = dynamic_cast<IPortDriverEventNotification*>(Prot)) {
    std::lock_guard<std::mutex> G(FListenersCS);
    for (IPortDriverEventNotification* Known : EventInterfaces)
      if (Known == Intf) return;
    EventInterfaces.push_back(Intf);
    return;
  }
  auto IsDriver = commport::ProtocolDriverHooks.Get().IsProtocolDriver;
  if (Prot != nullptr && IsDriver != nullptr && IsDriver(Prot)) {
    for (TComponent* Known : Protocols)
      if (Known == Prot) return;
    Protocols.push_back(Prot);
    return;
  }
  throw Exception("The component is not a valid protocol driver");
}

namespace {
template <class T>
void RemoveUnordered(std::vector<T>& List, T Item) {
  for (std::size_t I = 0; I < List.size(); ++I)
    if (List[I] == Item) {
      List[I] = List.back();
      List.pop_back();
      return;
    }
}
}  // namespace

// A driver that leaves hears nothing more: its queued handlers are dropped
// and one that runs is waited out, so none runs once it is gone. Call it
// without holding the driver's own locks, which such a handler takes.
void TCommPortDriver::DelProtocol(TComponent* Prot) {
  auto* Intf = dynamic_cast<IPortDriverEventNotification*>(Prot);
  if (Intf == nullptr) {
    RemoveUnordered(Protocols, Prot);
    return;
  }
  {
    std::lock_guard<std::mutex> G(FListenersCS);
    RemoveUnordered(EventInterfaces, Intf);
  }
  if (PEventUpdater) PEventUpdater->ForgetListener(Intf);
}

// ---------------------------------------------------------------------------
// Commands.

std::uint32_t TCommPortDriver::IOCommandSync(TIOCommand Cmd, const BYTES& ToWrite, std::uint32_t BytesToRead,
                                             std::uint32_t BytesToWrite, std::uint32_t DriverID,
                                             std::uint32_t DelayBetweenCmds, TDriverCallBack CallBack,
                                             TObject* Res1, void* Res2, TNotifyEvent OnBegin,
                                             TNotifyEvent OnEnd) {
  TIOPacket Packet;
  return RunCommand({Cmd, &ToWrite, BytesToWrite, BytesToRead, DriverID, DelayBetweenCmds, Res1, Res2,
                     &CallBack, &OnBegin, &OnEnd},
                    Packet);
}

std::uint32_t TCommPortDriver::IOCommandSync(TIOCommand Cmd, std::uint32_t BytesToWrite, const BYTES& ToWrite,
                                             std::uint32_t BytesToRead, std::uint32_t DriverID,
                                             std::uint32_t DelayBetweenCmds, PIOPacket pkt,
                                             TNotifyEvent OnBegin, TNotifyEvent OnEnd) {
  const TCommand C{Cmd,     &ToWrite, BytesToWrite, BytesToRead, DriverID, DelayBetweenCmds,
                   nullptr, nullptr,  nullptr,      &OnBegin,    &OnEnd};
  if (pkt != nullptr) return RunCommand(C, *pkt);
  TIOPacket Temp;
  return RunCommand(C, Temp);
}

std::uint32_t TCommPortDriver::ContinueRead(std::uint32_t BytesToRead, std::uint32_t DriverID,
                                            TIOPacket& Packet) {
  TCommand C;
  C.Cmd = iocRead;
  C.BytesToRead = BytesToRead;
  C.DriverID = DriverID;
  return RunCommand(C, Packet);
}

std::uint32_t TCommPortDriver::RunCommand(const TCommand& C, TIOPacket& Packet) {
  // The write half sends BytesToWrite bytes of ToWrite: more than it holds
  // would send memory that is not ours.
  if (C.ToWrite != nullptr && HasWriteHalf(C.Cmd) && C.BytesToWrite > C.ToWrite->Length())
    throw Exception("The number of bytes to write exceeds the buffer!");
  if (FDestroying.load()) return 0;

  EnterCommand(C.DriverID);
  const platform::TScopeGuard InFlight([this] { LeaveCommand(); });

  std::lock_guard<std::recursive_mutex> CmdLock(PIOCmdCS);
  if (!PActive.load() || FClosing.load()) return 0;

  if (C.OnBegin != nullptr && C.OnBegin->Assigned()) (*C.OnBegin)(this);

  const std::uint32_t ID = NextPacketID();
  Packet.PacketID = ID;
  Packet.ReadIOResult = iorNone;
  Packet.ReadRetries = FReadRetries.load();
  std::uint32_t ReadFrom = 0;
  if (C.ToWrite != nullptr) {
    Packet.WriteIOResult = iorNone;
    Packet.ToWrite = C.BytesToWrite;
    Packet.Written = 0;
    Packet.WriteRetries = FWriteRetries.load();
    Packet.BufferToWrite = *C.ToWrite;
    Packet.Res1 = C.Res1;
    Packet.Res2 = C.Res2;
    Packet.Received = 0;
  } else {
    // A continued read: the bytes already in stay where they are.
    ReadFrom = Packet.Received;
  }
  Packet.DelayBetweenCommand = static_cast<std::int32_t>(C.Delay);
  Packet.ToRead = ReadFrom + C.BytesToRead;
  Packet.BufferToRead.SetLength(Packet.ToRead);

  CarryOut(C.Cmd, Packet, ReadFrom);

  if (C.CallBack != nullptr && C.CallBack->Assigned()) (*C.CallBack)(Packet);
  if (C.OnEnd != nullptr && C.OnEnd->Assigned()) (*C.OnEnd)(this);
  return ID;
}

void TCommPortDriver::ProcessCommand(TIOCommand Cmd, TIOPacket& Packet) {
  std::lock_guard<std::recursive_mutex> G(PIOCmdCS);
  CarryOut(Cmd, Packet, Packet.Received);
}

void TCommPortDriver::CarryOut(TIOCommand Cmd, TIOPacket& Packet, std::uint32_t ReadFrom) {
  // Timed whether or not a sink is there now: one may come while it runs.
  const auto Start = std::chrono::steady_clock::now();
  // Since the command's turn came only an OnBegin handler can have closed
  // the port (closing takes the command lock), but a close may have begun.
  if (PActive.load() && !FClosing.load()) {
    try {
      DispatchCommand(Cmd, Packet);
    } catch (...) {
      if (HasReadHalf(Cmd)) Packet.ReadIOResult = iorPortError;
      if (HasWriteHalf(Cmd)) Packet.WriteIOResult = iorPortError;
    }
  } else {
    if (HasReadHalf(Cmd)) Packet.ReadIOResult = iorNotReady;
    if (HasWriteHalf(Cmd)) Packet.WriteIOResult = iorNotReady;
  }
  // Before the log, which may raise.
  if (FDeviceLost) CloseLostDevice();
  // The sink of now: one removed while the command ran hears nothing of it.
  if (const std::shared_ptr<IIOLogSink> Sink = GetLogSink()) {
    TIOLogEntry E;
    E.Cmd = Cmd;
    E.PacketID = Packet.PacketID;
    E.WriteIOResult = Packet.WriteIOResult;
    E.ReadIOResult = Packet.ReadIOResult;
    E.Written = Packet.BufferToWrite.ToVector();
    E.Answer = Packet.BufferToRead.ToVector();
    E.Received = Packet.Received;
    E.ReadFrom = ReadFrom;
    E.When = CurrentDateTime();
    E.TookMicroseconds =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - Start)
            .count();
    Sink->CommandLogged(E);
  }
  if (!FLogActions.load()) return;
  if (ReadFrom == 0) {
    LogCommand(Cmd, Packet);
    return;
  }
  // A continued read logs the bytes it was asked for, as a read of its own.
  TIOPacket Own = Packet;
  const std::uint8_t* Data = Packet.BufferToRead.Data();
  Own.BufferToRead =
      BYTES(std::vector<std::uint8_t>(Data + std::min(ReadFrom, Packet.ToRead), Data + Packet.ToRead));
  LogCommand(Cmd, Own);
}

void TCommPortDriver::DispatchCommand(TIOCommand Cmd, TIOPacket& Packet) {
  if (FDestroying.load()) return;
  const std::uint32_t ReceivedBefore = Packet.Received;
  FDelayBetweenCmds = static_cast<std::uint32_t>(Packet.DelayBetweenCommand);
  switch (Cmd) {
    case iocRead:
      ReadPacket(Packet);
      break;
    case iocReadWrite:
      ReadPacket(Packet);
      PauseBetweenWriteRead();
      WritePacket(Packet);
      break;
    case iocWrite:
      WritePacket(Packet);
      break;
    case iocWriteRead:
      WritePacket(Packet);
      PauseBetweenWriteRead();
      ReadPacket(Packet);
      break;
    case iocNone:
      break;
  }
  FRXBytes.fetch_add(Packet.Received - ReceivedBefore);
  // A continued read carries its packet's earlier write along, not sent again.
  if (HasWriteHalf(Cmd)) FTXBytes.fetch_add(Packet.Written);
}

// 0 answers "not carried out", so the numbering skips it when it wraps.
// Under the command lock, so no other command numbers in between.
std::uint32_t TCommPortDriver::NextPacketID() {
  std::uint32_t Next = PPacketID.load() + 1;
  if (Next == 0) Next = 1;
  PPacketID.store(Next);
  return Next;
}

// ---------------------------------------------------------------------------
// Reservation. PLockedBy and the in-flight count PUnlocked are atomics that
// a command and Lock each write first and read second: whichever comes
// second sees the other, so a command never slips past a reservation that
// Lock has answered true for. Only a thread that must wait takes PLockCS.

template <class TReady>
void TCommPortDriver::WaitOnLockEvent(TReady Ready) {
  if (Ready()) return;
  std::unique_lock<std::mutex> L(PLockCS);
  FLockWaiters.fetch_add(1);
  PLockEvent.wait(L, Ready);
  FLockWaiters.fetch_sub(1);
}

void TCommPortDriver::WakeLockWaiters() {
  if (FLockWaiters.load() == 0) return;
  // Under the lock, so that a waiter between its test and its sleep is not missed.
  std::lock_guard<std::mutex> G(PLockCS);
  PLockEvent.notify_all();
}

void TCommPortDriver::EnterCommand(std::uint32_t DriverID) {
  for (;;) {
    PUnlocked.fetch_add(1);
    const std::uint32_t By = PLockedBy.load();
    if (By == 0 || By == DriverID) return;
    LeaveCommand();
    WaitOnLockEvent([this, DriverID] {
      const std::uint32_t Now = PLockedBy.load();
      return Now == 0 || Now == DriverID;
    });
  }
}

void TCommPortDriver::LeaveCommand() {
  // Wakes a Lock that waits for the commands in flight to end.
  if (PUnlocked.fetch_sub(1) == 1) WakeLockWaiters();
}

bool TCommPortDriver::Lock(std::uint32_t DriverID) {
  auto Drained = [this] { return PUnlocked.load() <= 0; };
  WaitOnLockEvent(Drained);
  std::uint32_t Free = 0;
  if (!PLockedBy.compare_exchange_strong(Free, DriverID)) return false;
  // A command that passed its check before the reservation was taken ends
  // first; any later one sees the reservation.
  WaitOnLockEvent(Drained);
  return true;
}

bool TCommPortDriver::Unlock(std::uint32_t DriverID) {
  std::uint32_t By = PLockedBy.load();
  do {
    if (By != 0 && By != DriverID) return false;
    if (By == 0) return true;
  } while (!PLockedBy.compare_exchange_weak(By, 0));
  WakeLockWaiters();
  return true;
}

std::uint32_t TCommPortDriver::GetLockedBy() const { return PLockedBy.load(); }

// ---------------------------------------------------------------------------
// Open and close.

class TCommPortDriver::TMainHolds {
 public:
  explicit TMainHolds(TCommPortDriver& Port) : FPort(Port), FMain(platform::IsMainThread()) {
    if (FMain) ++FPort.FMainHolds;
  }
  ~TMainHolds() {
    if (FMain) --FPort.FMainHolds;
  }
  TMainHolds(const TMainHolds&) = delete;
  TMainHolds& operator=(const TMainHolds&) = delete;

 private:
  TCommPortDriver& FPort;
  const bool FMain;
};

void TCommPortDriver::SetActive(bool Value) {
  if (IsLoading()) {
    FReadActive = Value;
    return;
  }
  bool Ok = false;
  if (Value) {
    OpenAndReport(Ok);
  } else {
    // Said before the command lock is waited for: no command begins
    // meanwhile and the scan stops asking, so the close waits for the
    // exchange under way only, and a caller that takes the lock again and
    // again cannot keep it from the close.
    if (!FDestroying.load()) FClosing = true;
    CloseAndReport(Ok);
  }
  if (FTimer) FTimer->SetEnabled(PActive.load());
  RaiseDue();
}

void TCommPortDriver::Loaded() {
  TComponent::Loaded();
  SetActive(FReadActive);
  SetLogIOActions(FReadedLogActions);
}

void TCommPortDriver::OpenAndReport(bool& Ok) {
  std::lock_guard<std::recursive_mutex> G(PIOCmdCS);
  const TMainHolds Holds(*this);
  // A close still due goes through first: the open is a new one.
  FinishClose();
  OpenPort(Ok);
  RefreshLastOSError();
  if (Ok)
    ReportPortOpened();
  else
    ReportPortOpenError();
}

void TCommPortDriver::CloseAndReport(bool& Ok) {
  std::lock_guard<std::recursive_mutex> G(PIOCmdCS);
  const TMainHolds Holds(*this);
  FDeviceLost = false;
  ClosePort(Ok);
  FClosing = false;
  RefreshLastOSError();
  if (Ok)
    ReportPortClosed();
  else
    ReportPortCloseError();
}

// The command lock is held by whoever runs a command, for its whole
// exchange and the wait after it; taken only when free, the windows never
// wait for a silent line. Once FClosing is set no command begins, so the
// closer waits for one command at most.
void TCommPortDriver::BeginClose() {
  if (IsLoading()) {
    FReadActive = false;
    return;
  }
  if (FDestroying.load() || FClosing.exchange(true)) return;
  bool Closed = false;
  // During an open begun before, the close follows it on the closer.
  if (std::unique_lock<std::recursive_mutex> G(PIOCmdCS, std::try_to_lock);
      G.owns_lock() && !FOpening.load()) {
    const TMainHolds Holds(*this);
    bool Ok = true;
    CloseAndReport(Ok);
    if (FTimer) FTimer->SetEnabled(PActive.load());
    Closed = true;
  }
  if (Closed) {
    RaiseDue();
    return;
  }
  std::lock_guard<std::mutex> L(FCloserLock);
  if (FCloserQuit) return;
  FCloseWanted = true;
  if (!FCloser.joinable()) FCloser = std::thread([this] { CloseWhenFree(); });
  FCloserWake.notify_one();
}

void TCommPortDriver::FinishClose() {
  // While the port is torn down, its own close closes the device.
  if (!FClosing.load() || FDestroying.load()) return;
  bool Ok = true;
  CloseAndReport(Ok);
  if (FTimer) FTimer->SetEnabled(PActive.load());
}

void TCommPortDriver::BeginOpen() {
  if (FDestroying.load() || FOpening.exchange(true)) return;
  std::lock_guard<std::mutex> L(FCloserLock);
  if (FCloserQuit) {
    FOpening = false;
    return;
  }
  FOpenWanted = true;
  if (!FCloser.joinable()) FCloser = std::thread([this] { CloseWhenFree(); });
  FCloserWake.notify_one();
}

void TCommPortDriver::CloseWhenFree() {
  std::unique_lock<std::mutex> L(FCloserLock);
  for (;;) {
    FCloserWake.wait(L, [this] { return FCloseWanted || FOpenWanted || FCloserQuit; });
    if (FCloserQuit) break;
    const bool Open = std::exchange(FOpenWanted, false);
    const bool Close = std::exchange(FCloseWanted, false);
    L.unlock();
    // A close begun since the open was asked for comes after it; one begun
    // before the open could start leaves nothing to open.
    if (Open) {
      try {
        if (!FClosing.load()) SetActive(true);
      } catch (...) {
        // Reported as an open error, or a report that could not be queued.
      }
      FOpening = false;
    }
    if (Close || FClosing.load()) {
      try {
        std::lock_guard<std::recursive_mutex> G(PIOCmdCS);
        FinishClose();
      } catch (...) {
        // A report that could not be queued; the device is closed all the same.
      }
    }
    L.lock();
  }
  // An open handed over just before the end does not happen.
  FOpening = false;
}

void TCommPortDriver::StopCloser() {
  std::thread Closer;
  {
    std::lock_guard<std::mutex> L(FCloserLock);
    FCloserQuit = true;
    Closer = std::move(FCloser);
  }
  FCloserWake.notify_one();
  if (Closer.joinable()) Closer.join();
}

void TCommPortDriver::DeviceLost() {
  std::lock_guard<std::recursive_mutex> G(PIOCmdCS);
  FDeviceLost = true;
  FDeviceLostError = errno;
}

// The device went away under a command: the port closes as if the user had
// closed it, still in the commanding thread, and says why it closed.
void TCommPortDriver::CloseLostDevice() {
  if (!FDeviceLost) return;
  FDeviceLost = false;
  bool Ok = true;
  ClosePort(Ok);
  errno = FDeviceLostError;
  RefreshLastOSError();
  if (FTimer) FTimer->SetEnabled(PActive.load());
  ReportPortEvent(&TCommPortDriver::FireCommPortDisconnected, pekDisconnected);
  if (Ok)
    ReportPortClosed();
  else
    ReportPortCloseError();
}

void TCommPortDriver::PurgeBuffersLocked() {
  std::lock_guard<std::recursive_mutex> G(PIOCmdCS);
  PurgeBuffers();
}

template <class TDeviceDiscard>
std::int32_t TCommPortDriver::Discard(TDeviceDiscard DeviceDiscard) {
  std::lock_guard<std::recursive_mutex> G(PIOCmdCS);
  if (FDestroying.load() || !PActive.load() || FClosing.load()) return -1;
  std::int32_t Discarded = -1;
  try {
    Discarded = DeviceDiscard();
  } catch (...) {
  }
  CloseLostDevice();
  return Discarded;
}

std::int32_t TCommPortDriver::DiscardUntilQuiet() {
  return Discard([this] { return DiscardInputUntilQuiet(); });
}

std::int32_t TCommPortDriver::DiscardUntilNoAnswer(std::chrono::steady_clock::time_point QuietSince) {
  return Discard([this, QuietSince] { return DiscardInputUntilNoAnswer(QuietSince); });
}

std::int32_t TCommPortDriver::DiscardInputUntilQuiet() {
  PurgeBuffers();
  return 0;
}

std::int32_t TCommPortDriver::DiscardInputUntilNoAnswer(std::chrono::steady_clock::time_point) {
  return DiscardInputUntilQuiet();
}

void TCommPortDriver::CheckNotActive() const {
  if (FOpening.load()) throw Exception("Cannot change the communication port properties while it opens!");
  // The settings stay the device's until a close under way has gone through.
  if (FClosing.load()) {
    auto* Self = const_cast<TCommPortDriver*>(this);
    {
      std::lock_guard<std::recursive_mutex> G(PIOCmdCS);
      const TMainHolds Holds(*Self);
      Self->FinishClose();
    }
    Self->RaiseDue();
  }
  if (PActive.load()) throw Exception("Cannot change the communication port properties while it's active!");
}

bool TCommPortDriver::SettingsAreValid() { return false; }

void TCommPortDriver::RefreshLastOSError() {
  const int Code = errno;
  const char* Text = platform::ErrorDescription(Code);
  std::lock_guard<std::mutex> G(FStateLock);
  FLastOSErrorNumber = Code;
  FLastOSErrorMessage = Text != nullptr
                            ? std::string(Text).substr(0, 511)
                            : std::string("Error getting the error messege from operating system");
}

std::int32_t TCommPortDriver::GetLastOSErrorNumber() const {
  std::lock_guard<std::mutex> G(FStateLock);
  return FLastOSErrorNumber;
}

std::string TCommPortDriver::GetLastOSErrorMessage() const {
  std::lock_guard<std::mutex> G(FStateLock);
  return FLastOSErrorMessage;
}

void TCommPortDriver::SetReadRetries(std::uint32_t Value) { FReadRetries.store(Value); }
void TCommPortDriver::SetWriteRetries(std::uint32_t Value) { FWriteRetries.store(Value); }

// ---------------------------------------------------------------------------
// Events.

void TCommPortDriver::FireCommErrorReading(TIOResult Error) {
  if (FOnCommErrorReading.Assigned()) FOnCommErrorReading(Error);
}
void TCommPortDriver::FireCommErrorWriting(TIOResult Error) {
  if (FOnCommErrorWriting.Assigned()) FOnCommErrorWriting(Error);
}
void TCommPortDriver::FireCommPortOpened(TObject* Sender) {
  if (FOnCommPortOpened.Assigned()) FOnCommPortOpened(Sender);
}
void TCommPortDriver::FireCommPortOpenError(TObject* Sender) {
  if (FOnCommPortOpenError.Assigned()) FOnCommPortOpenError(Sender);
}
void TCommPortDriver::FireCommPortClosed(TObject* Sender) {
  if (FOnCommPortClosed.Assigned()) FOnCommPortClosed(Sender);
}
void TCommPortDriver::FireCommPortCloseError(TObject* Sender) {
  if (FOnCommPortCloseError.Assigned()) FOnCommPortCloseError(Sender);
}
void TCommPortDriver::FireCommPortDisconnected(TObject* Sender) {
  if (FOnCommPortDisconnected.Assigned()) FOnCommPortDisconnected(Sender);
}

void TCommPortDriver::ReportCommError(bool IsWrite, TIOResult Error) {
  const TCommPortErrorEvent Handler = IsWrite
                                          ? TCommPortErrorEvent(this, &TCommPortDriver::FireCommErrorWriting)
                                          : TCommPortErrorEvent(this, &TCommPortDriver::FireCommErrorReading);
  if (platform::IsMainThread())
    Handler(Error);
  else if (PEventUpdater)
    PEventUpdater->DoCommErrorEvent(Handler, Error, true);
}

namespace {
TNotifyEvent HandlerFor(IPortDriverEventNotification* Intf, TPortEventKind Kind) {
  switch (Kind) {
    case pekOpened:
      return Intf->GetPortOpenedHandler();
    case pekClosed:
      return Intf->GetPortClosedHandler();
    case pekDisconnected:
      return Intf->GetPortDisconnectedHandler();
  }
  return nullptr;
}

}  // namespace

void TCommPortDriver::Deliver(const TNotifyEvent& Event) {
  if (platform::IsMainThread()) {
    if (FMainHolds > 0)
      FDue.push_back(Event);
    else
      Event(this);
  } else if (PEventUpdater) {
    PEventUpdater->DoCommPortEvent(Event, true);
  }
}

void TCommPortDriver::RaiseDue() {
  if (!platform::IsMainThread() || FMainHolds > 0) return;
  // A handler may open or close the port again: what it puts off is raised
  // by its own call.
  std::vector<TNotifyEvent> Due;
  Due.swap(FDue);
  for (const TNotifyEvent& Event : Due) Event(this);
}

void TCommPortDriver::ReportPortOpened() { ReportPortEvent(&TCommPortDriver::FireCommPortOpened, pekOpened); }

void TCommPortDriver::ReportPortClosed() { ReportPortEvent(&TCommPortDriver::FireCommPortClosed, pekClosed); }

// The port's own event goes to the main thread; the drivers that asked for
// this kind are told on the notification thread.
void TCommPortDriver::ReportPortEvent(void (TCommPortDriver::*Fire)(TObject*), TPortEventKind Kind) {
  if (FDestroying.load()) return;
  Deliver(TNotifyEvent(this, Fire));
  if (!PEventUpdater) return;
  // Queued under the lock DelProtocol takes: a driver that has left finds
  // nothing of its own queued afterwards.
  std::lock_guard<std::mutex> G(FListenersCS);
  for (IPortDriverEventNotification* Intf : EventInterfaces)
    if ((Intf->WantedPortEvents() & Kind) != 0)
      PEventUpdater->DoCommPortEvent(HandlerFor(Intf, Kind), false, Intf);
}

void TCommPortDriver::ReportPortOpenError() {
  if (FDestroying.load()) return;
  Deliver(TNotifyEvent(this, &TCommPortDriver::FireCommPortOpenError));
}

void TCommPortDriver::ReportPortCloseError() {
  if (FDestroying.load()) return;
  Deliver(TNotifyEvent(this, &TCommPortDriver::FireCommPortCloseError));
}

// ---------------------------------------------------------------------------
// Statistics (timer, main thread).

void TCommPortDriver::UpdateStatistics() {
  const std::uint32_t Pkg = PPacketID.load();
  const std::int64_t TX = FTXBytes.load(), RX = FRXBytes.load();
  FCommandsSecond = static_cast<std::int32_t>(Pkg - FLastPkgId);
  FTXBytesSecond = TX - FTXBytesLast;
  FRXBytesSecond = RX - FRXBytesLast;
  FLastPkgId = Pkg;
  FTXBytesLast = TX;
  FRXBytesLast = RX;
}
