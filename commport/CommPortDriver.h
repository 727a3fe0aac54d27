#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commport/CommPortTypes.h"
#include "commport/IOLogSink.h"
#include "platform/Component.h"
#include "platform/HookSlot.h"
#include "threads/CrossEvent.h"

class TEventNotificationThread;
namespace platform {
class TTimer;
}

using IPortDriverEventNotificationArray = std::vector<IPortDriverEventNotification*>;

namespace commport {
// The protocol layer sits above the ports. A protocol driver that does not
// take port notifications is recognised and detached through these hooks,
// which that layer installs; without them only notification interfaces are
// accepted by AddProtocol.
struct TProtocolDriverHooks {
  bool (*IsProtocolDriver)(TComponent* Component) = nullptr;
  // Sets the driver's communication port to none.
  void (*DetachFromPort)(TComponent* Component) = nullptr;
};
extern constinit platform::THookSlot<TProtocolDriverHooks> ProtocolDriverHooks;
}  // namespace commport

// Base of every communication port: runs one command at a time on the
// device, with per-driver reservations, statistics, events and an optional
// I/O log. A concrete port supplies the device operations.
//
// A concrete port must call ShutdownPort() first thing in its destructor, so
// that its own ClosePort runs while the port is torn down.
class TCommPortDriver : public TComponent {
 public:
  explicit TCommPortDriver(TComponent* AOwner);
  ~TCommPortDriver() override;

  void AddProtocol(TComponent* Prot);
  void DelProtocol(TComponent* Prot);

  // Both forms answer the command's PacketID, or 0 when the command was not
  // carried out (port being destroyed, or not open when its turn came).
  std::uint32_t IOCommandSync(TIOCommand Cmd, const BYTES& ToWrite, std::uint32_t BytesToRead,
                              std::uint32_t BytesToWrite, std::uint32_t DriverID,
                              std::uint32_t DelayBetweenCmds, TDriverCallBack CallBack, TObject* Res1,
                              void* Res2, TNotifyEvent OnBegin, TNotifyEvent OnEnd);
  std::uint32_t IOCommandSync(TIOCommand Cmd, std::uint32_t BytesToWrite, const BYTES& ToWrite,
                              std::uint32_t BytesToRead, std::uint32_t DriverID,
                              std::uint32_t DelayBetweenCmds, PIOPacket pkt, TNotifyEvent OnBegin,
                              TNotifyEvent OnEnd);
  // Reads BytesToRead more bytes into Packet after the Received bytes it
  // holds: the rest of an answer whose first bytes tell how much follows
  // lands in the same buffer. A command of its own (iocRead, no pause),
  // reserved, numbered, counted and logged (with just these bytes) like any
  // other; the write half and the caller's fields of Packet stay as they
  // were. Answers as IOCommandSync; on 0 the packet is untouched.
  std::uint32_t ContinueRead(std::uint32_t BytesToRead, std::uint32_t DriverID, TIOPacket& Packet);

  // Discards what the line sends until it has been quiet for the port's
  // inter-frame gap, for at most the port's own bound (a babbling line cannot
  // hold the caller). Runs under the command lock; the caller keeps its
  // reservation. Answers the bytes discarded, or -1 when the port is not
  // open or the device fails (a lost device also closes the port).
  std::int32_t DiscardUntilQuiet();
  // The same, but quiet means nothing for as long as a read of one byte
  // waits before it times out: an answer to the request just sent would
  // have begun by then. So the answer to this request, coming behind a late
  // answer or noise, is found and drained rather than left for the next.
  // The quiet counts from QuietSince, when the line has been left alone
  // since then (after a request that timed out); input found waiting starts
  // the count again.
  std::int32_t DiscardUntilNoAnswer(
      std::chrono::steady_clock::time_point QuietSince = std::chrono::steady_clock::now());

  bool Lock(std::uint32_t DriverID);
  bool Unlock(std::uint32_t DriverID);
  // Whether commands can be carried out: the device is open and no close
  // is under way.
  bool ReallyActive() const { return GetActive(); }

  // Properties.
  // Open, and not closing (see BeginClose).
  bool GetActive() const { return PActive.load() && !FClosing.load(); }
  // Waits for the command on the line, as opening and closing take the
  // command lock. An open finishes a close under way first.
  virtual void SetActive(bool Value);
  // Closes the port without waiting for the command on the line. From now
  // on the port reads as closed and carries out no further command; the
  // device closes once that command has ended, on a thread of the port's
  // own, and the close is reported as any other. With no command on the
  // line it closes here and now, as SetActive(false) does.
  void BeginClose();
  // A close begun by BeginClose that has not gone through yet. Settings
  // that must wait for a closed device wait for it.
  bool Closing() const { return FClosing.load(); }
  // Opens the port on the same thread of the port's own, so that an open
  // that takes its time (a connect over the network) holds no caller. The
  // outcome is reported as any other open's; a close begun meanwhile goes
  // through after it.
  void BeginOpen();
  // An open begun by BeginOpen that has not ended yet. The settings cannot
  // change meanwhile.
  bool Opening() const { return FOpening.load(); }
  bool GetClearBuffersOnCommErrors() const { return PClearBufOnErr.load(); }
  void SetClearBuffersOnCommErrors(bool Value) { PClearBufOnErr = Value; }
  std::uint32_t GetLockedBy() const;
  bool GetLocked() const { return GetLockedBy() != 0; }
  std::int32_t GetLastOSErrorNumber() const;
  std::string GetLastOSErrorMessage() const;
  std::int32_t GetCommandsPerSecond() const { return FCommandsSecond.load(); }
  std::int64_t GetTXBytes() const { return FTXBytes.load(); }
  std::int64_t GetRXBytes() const { return FRXBytes.load(); }
  std::int64_t GetTXBytesSecond() const { return FTXBytesSecond.load(); }
  std::int64_t GetRXBytesSecond() const { return FRXBytesSecond.load(); }
  bool GetLogIOActions() const { return FLogActions.load(); }
  void SetLogIOActions(bool Value);
  std::string GetLogFile() const;
  void SetLogFile(const std::string& Value);
  // The in-memory log: every command goes to Sink as well (nullptr: none),
  // as it ends. Swapped without the command lock, so it returns at once
  // while a command is on the line. A command ending just then may still
  // hand its entry to the old sink, which the port keeps alive until it has:
  // a sink must not reach into objects that may have gone by then.
  void SetLogSink(std::shared_ptr<IIOLogSink> Sink);
  std::shared_ptr<IIOLogSink> GetLogSink() const;
  std::uint32_t GetReadRetries() const { return FReadRetries.load(); }
  void SetReadRetries(std::uint32_t Value);
  std::uint32_t GetWriteRetries() const { return FWriteRetries.load(); }
  void SetWriteRetries(std::uint32_t Value);

  TCommPortErrorEvent GetOnCommErrorReading() const { return FOnCommErrorReading; }
  void SetOnCommErrorReading(TCommPortErrorEvent Value) { FOnCommErrorReading = Value; }
  TCommPortErrorEvent GetOnCommErrorWriting() const { return FOnCommErrorWriting; }
  void SetOnCommErrorWriting(TCommPortErrorEvent Value) { FOnCommErrorWriting = Value; }
  TNotifyEvent GetOnCommPortOpened() const { return FOnCommPortOpened; }
  void SetOnCommPortOpened(TNotifyEvent Value) { FOnCommPortOpened = Value; }
  TNotifyEvent GetOnCommPortOpenError() const { return FOnCommPortOpenError; }
  void SetOnCommPortOpenError(TNotifyEvent Value) { FOnCommPortOpenError = Value; }
  TNotifyEvent GetOnCommPortClosed() const { return FOnCommPortClosed; }
  void SetOnCommPortClosed(TNotifyEvent Value) { FOnCommPortClosed = Value; }
  TNotifyEvent GetOnCommPortCloseError() const { return FOnCommPortCloseError; }
  void SetOnCommPortCloseError(TNotifyEvent Value) { FOnCommPortCloseError = Value; }
  TNotifyEvent GetOnCommPortDisconnected() const { return FOnCommPortDisconnected; }
  void SetOnCommPortDisconnected(TNotifyEvent Value) { FOnCommPortDisconnected = Value; }

  // Applies the stored Active and LogIOActions.
  void Loaded() override;

 protected:
  virtual void FireCommErrorReading(TIOResult Error);
  virtual void FireCommErrorWriting(TIOResult Error);
  virtual void FireCommPortOpened(TObject* Sender);
  virtual void FireCommPortOpenError(TObject* Sender);
  virtual void FireCommPortClosed(TObject* Sender);
  virtual void FireCommPortCloseError(TObject* Sender);
  virtual void FireCommPortDisconnected(TObject* Sender);
  // The device operations of the concrete port; all run under the command lock.
  // ReadPacket reads into BufferToRead from index Received (0, unless the
  // command continues an answer) up to ToRead.
  virtual void ReadPacket(TIOPacket& Packet) = 0;
  virtual void WritePacket(TIOPacket& Packet) = 0;
  virtual void PauseBetweenWriteRead() = 0;
  virtual void OpenPort(bool& Ok) = 0;
  virtual void ClosePort(bool& Ok) = 0;

 public:
  // Whether the current settings could be used, without opening.
  virtual bool SettingsAreValid();

 protected:
  virtual void PurgeBuffers() = 0;
  // The device side of DiscardUntilQuiet; without a notion of a quiet line
  // a port just purges.
  virtual std::int32_t DiscardInputUntilQuiet();
  // The device side of DiscardUntilNoAnswer; without a notion of how long an
  // answer takes, the same as DiscardInputUntilQuiet.
  virtual std::int32_t DiscardInputUntilNoAnswer(std::chrono::steady_clock::time_point QuietSince);

  // The halves of Cmd and the byte totals; no lock of its own.
  void DispatchCommand(TIOCommand Cmd, TIOPacket& Packet);
  // DispatchCommand under the command lock, with failures as results, then
  // the lost-device close and the log.
  void ProcessCommand(TIOCommand Cmd, TIOPacket& Packet);
  void ReportCommError(bool IsWrite, TIOResult Error);
  void ReportPortOpened();
  void ReportPortOpenError();
  void ReportPortClosed();
  void ReportPortCloseError();
  void ReportPortEvent(void (TCommPortDriver::*Fire)(TObject*), TPortEventKind Kind);
  void OpenAndReport(bool& Ok);
  void CloseAndReport(bool& Ok);
  // Raised by a device operation that found the device gone (errno says
  // how), before it fails. Once the operation has failed the port closes
  // and reports the loss: disconnected, then closed.
  void DeviceLost();
  void PurgeBuffersLocked();
  // Raises when the device is open: settings may change only while closed.
  void CheckNotActive() const;
  // Captures errno and its text.
  void RefreshLastOSError();
  void UpdateStatistics();
  void LogCommand(TIOCommand Cmd, const TIOPacket& Packet);
  // The next command is numbered Value + 1 (0 skipped).
  void SetLastPacketID(std::uint32_t Value) { PPacketID = Value; }

  // Tears the port down (drivers told, notification thread ended, device
  // closed, log closed). Runs once; concrete ports call it first in their
  // destructor.
  void ShutdownPort() { Shutdown(true); }
  bool BeingDestroyed() const { return FDestroying.load(); }

  std::uint32_t FDelayBetweenCmds = 0;
  // The device is open; changed only by the concrete port's OpenPort/ClosePort.
  std::atomic<bool> PActive{false};
  std::atomic<bool> PClearBufOnErr{true};
  std::vector<TComponent*> Protocols;
  IPortDriverEventNotificationArray EventInterfaces;

 private:
  // One command as its callers ask for it.
  struct TCommand {
    TIOCommand Cmd = iocNone;
    const BYTES* ToWrite = nullptr;  // null: the packet keeps its write half
    std::uint32_t BytesToWrite = 0;
    std::uint32_t BytesToRead = 0;
    std::uint32_t DriverID = 0;
    std::uint32_t Delay = 0;
    TObject* Res1 = nullptr;
    void* Res2 = nullptr;
    const TDriverCallBack* CallBack = nullptr;
    const TNotifyEvent* OnBegin = nullptr;
    const TNotifyEvent* OnEnd = nullptr;
  };
  // The one path of every command: the reservation check, the command lock,
  // the packet, the halves, the callbacks.
  std::uint32_t RunCommand(const TCommand& C, TIOPacket& Packet);
  // ProcessCommand without taking the lock; the read half starts at ReadFrom.
  void CarryOut(TIOCommand Cmd, TIOPacket& Packet, std::uint32_t ReadFrom);
  // Waits while a foreign driver holds the reservation, then counts the
  // command in flight.
  void EnterCommand(std::uint32_t DriverID);
  void LeaveCommand();
  // Sleeps on PLockEvent until Ready() holds.
  template <class TReady>
  void WaitOnLockEvent(TReady Ready);
  void WakeLockWaiters();
  std::uint32_t NextPacketID();
  // Under the command lock.
  void CloseLostDevice();
  // Runs one of the device discards under the command lock.
  template <class TDeviceDiscard>
  std::int32_t Discard(TDeviceDiscard DeviceDiscard);
  void Shutdown(bool CloseDevice);
  void CloseLogFile();
  // Under the command lock: the close BeginClose left to the closer, if it
  // is still due.
  void FinishClose();
  // The closer's loop: each open and close handed to it, once the command
  // lock is free.
  void CloseWhenFree();
  void StopCloser();
  // Raises Event with the port as sender: on the main thread at once, or,
  // while the main thread holds the command lock in an open or a close, once
  // it has let the lock go (RaiseDue), since a handler there may take a
  // protocol driver's locks, which an exchange holds while it waits for the
  // command lock; on another thread through the notification thread, so the
  // raiser never waits.
  void Deliver(const TNotifyEvent& Event);
  // Counts an open or a close on the main thread that holds the command lock.
  class TMainHolds;
  // The events put off meanwhile, raised by the outermost holder once the
  // lock is free. Main thread only, like the count.
  void RaiseDue();
  int FMainHolds = 0;
  std::vector<TNotifyEvent> FDue;

  std::atomic<bool> FLogActions{false};
  // Guards only the pointer, never held across a command or a sink's call.
  mutable std::mutex FLogSinkLock;
  std::shared_ptr<IIOLogSink> FLogSink;
  bool FReadedLogActions = false;
  std::string FLogFile;
  int FLogFileStream = -1;
  std::vector<std::string> FLogMonths;
  std::atomic<std::uint32_t> FReadRetries{3};
  std::atomic<std::uint32_t> FWriteRetries{3};
  // Taken and given back without a lock (Lock, Unlock); PLockCS and
  // PLockEvent serve only the threads that have to wait.
  std::atomic<std::uint32_t> PLockedBy{0};
  std::atomic<std::uint32_t> PPacketID{0};
  bool FReadActive = false;
  std::unique_ptr<TEventNotificationThread> PEventUpdater;
  // Guards EventInterfaces against the threads that raise port events.
  std::mutex FListenersCS;
  mutable std::recursive_mutex PIOCmdCS;
  mutable std::mutex PLockCS;
  // Commands wait here for the reservation to come free, and Lock for the
  // commands in flight to end; notified only when someone sleeps on it.
  std::condition_variable PLockEvent;
  std::atomic<std::int32_t> FLockWaiters{0};
  std::atomic<std::int32_t> PUnlocked{0};
  // Guards the error fields and the log file name, read from any thread.
  mutable std::mutex FStateLock;
  std::int32_t FLastOSErrorNumber = 0;
  std::string FLastOSErrorMessage;
  std::unique_ptr<platform::TTimer> FTimer;
  std::uint32_t FLastPkgId = 0;
  std::atomic<std::int32_t> FCommandsSecond{0};
  std::atomic<std::int64_t> FTXBytes{0}, FRXBytes{0};
  std::int64_t FTXBytesLast = 0, FRXBytesLast = 0;
  std::atomic<std::int64_t> FTXBytesSecond{0}, FRXBytesSecond{0};
  TCommPortErrorEvent FOnCommErrorReading, FOnCommErrorWriting;
  TNotifyEvent FOnCommPortOpened, FOnCommPortOpenError, FOnCommPortClosed, FOnCommPortCloseError,
      FOnCommPortDisconnected;
  std::atomic<bool> FDestroying{false};
  bool FShutDown = false;
  // Set by DeviceLost, under the command lock.
  bool FDeviceLost = false;
  int FDeviceLostError = 0;
  // A close begun and not yet gone through; cleared under the command lock
  // once the device is closed.
  std::atomic<bool> FClosing{false};
  // An open begun and not yet ended.
  std::atomic<bool> FOpening{false};
  // The closer, started with the first open or close it is handed; its
  // requests and its end under FCloserLock.
  std::thread FCloser;
  std::mutex FCloserLock;
  std::condition_variable FCloserWake;
  bool FCloseWanted = false;
  bool FOpenWanted = false;
  bool FCloserQuit = false;
};
