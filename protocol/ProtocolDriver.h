#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commport/CommPortTypes.h"
#include "platform/Component.h"
#include "platform/HookSlot.h"
#include "platform/ScopeGuard.h"
#include "protocol/ProtocolTypes.h"
#include "threads/CrossEvent.h"

class TTag;
class TCommPortDriver;
class TScanThread;
class TScanUpdate;
class IScanableTagInterface;

namespace protocol {
// The tags sit above the driver, which holds them by pointer alone: it
// reaches a tag's component (its name, its interfaces) and unbinds a tag
// through these hooks, which the tag layer installs when its first tag is
// built, so before any tag can reach a driver.
struct TTagHooks {
  TComponent* (*AsComponent)(TTag* Tag) = nullptr;
  // The tag's RemoveDriver, for a tag bound to a driver.
  void (*RemoveDriver)(TTag* Tag) = nullptr;
};
extern constinit platform::THookSlot<TTagHooks> TagHooks;
}  // namespace protocol

// Tags falling due within this many milliseconds of the first share one
// wake-up of the update thread: none is delivered earlier than that.
constexpr std::int64_t DueTogetherMs = 4;

// Abstract base of every protocol driver: keeps the tags registered for
// scanning, attaches to one port, owns the scan read, scan write and update
// threads, and wraps the concrete driver's device work in its locks.
//
// Locks are always taken in the order: write lock, read lock. A caller that
// wants both is counted from the moment it asks until it lets go: while any
// is counted, the scan takes no further block and starts no cycle, so each
// gets the line after at most the exchange in flight.
//
// Life cycle, as C++ has no hooks around the most derived constructor and
// destructor:
// - the threads start at the first registration or queued request, or when
//   AfterConstruction() is called, never while the object is half built;
// - a concrete driver must call BeforeDestruction() first thing in its
//   destructor, so that the threads stop and the tags leave while its own
//   overrides (DoScanRead, DoDelTag ...) still exist.
class TProtocolDriver : public TComponent, public IPortDriverEventNotification {
 public:
  explicit TProtocolDriver(TComponent* AOwner);
  ~TProtocolDriver() override;

  // Starts the worker threads (once).
  virtual void AfterConstruction();
  // Stops the threads, releases the tags and the port (once).
  void BeforeDestruction();

  // Tag registry.
  void AddTag(TTag* TagObj);
  void RemoveTag(TTag* TagObj);
  bool IsMyTag(TTag* TagObj);
  TTag* GetTag(int index);
  std::string GetTagName(int index);
  TTag* GetTagByName(const std::string& Nome);
  int GetTagCount();

  // Requests. Read and Write run in the caller's thread and deliver their
  // outcome to tagrec.CallBack before they return; ScanRead and ScanWrite
  // queue the request and answer its identifier (0 while loading or
  // destroying); their outcome arrives later on the main thread.
  void Read(const TTagRec& tagrec);
  void Write(const TTagRec& tagrec, const TArrayOfDouble& Values);

  // Keeps the background scan off the line between the synchronous requests
  // of one caller's sequence: a scan cycle that begins while a hold is on
  // reads nothing and sleeps until the last hold ends. Holds nest.
  void HoldScan();
  void ReleaseScan();
  // Whether the last exchange on the line got no answer at all, once the
  // exchange under way (if any) has ended.
  bool LineFoundSilent();
  std::uint32_t ScanRead(const TTagRec& tagrec);
  std::uint32_t ScanWrite(const TTagRec& tagrec, const TArrayOfDouble& Values);

  // Properties.
  TCommPortDriver* GetCommunicationPort() const { return PCommPort.load(); }
  void SetCommunicationPort(TCommPortDriver* Value);
  std::uint32_t GetDriverID() const { return PDriverID; }
  double GetAvgTagUpdateTime() const { return FUserUpdateTime.load(); }
  bool GetReadSomethingAlways() const { return PReadSomethingAlways.load(); }
  bool GetProtocolReady() const { return FProtocolReady.load(); }

  // IPortDriverEventNotification. WantedPortEvents is also the first virtual
  // operation a concrete driver may override.
  TNotifyEvent GetPortOpenedHandler() override;
  TNotifyEvent GetPortClosedHandler() override;
  TNotifyEvent GetPortDisconnectedHandler() override;
  TPortEventKinds WantedPortEvents() override;
  void HandlePortOpened(TObject* Sender) override;
  void HandlePortClosed(TObject* Sender) override;
  void HandlePortDisconnected(TObject* Sender) override;
  void HandlePortRemoved(TObject* Sender) override;

 protected:
  virtual void DoPortOpened(TObject* Sender);
  virtual void DoPortClosed(TObject* Sender);
  virtual void DoPortDisconnected(TObject* Sender);

 public:
  // Completion handler of the port's callback form of IOCommandSync: copies
  // the packet into Res2 (when set) and signals Res1 (when it is an event).
  virtual void CommPortCallBack(TIOPacket& Result);

 protected:
  // Called with both locks held.
  virtual void DoAddTag(TTag* TagObj, bool TagValid);
  virtual void DoDelTag(TTag* TagObj);
  // One background read cycle (scan read thread, both locks held); NeedSleep
  // is the pause it asks for, which SafeScanRead stretches until the thread
  // is woken while the port is closed or no tag is to be scanned.
  virtual void DoScanRead(TObject* Sender, std::int32_t& NeedSleep) = 0;
  // Fills Values from the cache, without device traffic (read lock held).
  virtual void DoGetValue(const TTagRec& TagRec, TScanReadRec& Values) = 0;
  // One device exchange (both locks held).
  virtual TProtocolIOResult DoWrite(const TTagRec& TagRec, const TArrayOfDouble& Values, bool Sync) = 0;
  virtual TProtocolIOResult DoRead(const TTagRec& TagRec, TArrayOfDouble& Values, bool Sync) = 0;

 public:
  // Bits in one protocol word for the tag's write (isWrite) or read function,
  // and that word's protocol type.
  virtual std::uint8_t SizeOfTag(TTag* Tag, bool isWrite, TProtocolTagType& ProtocolTagType) = 0;
  virtual std::string LiteralTagAddress(TTag* aTag, TTag* aBlockTag);
  virtual void OpenTagEditor(TComponent* OwnerOfNewTags, TAddTagInEditorHook InsertHook,
                             TCreateTagProc CreateProc);
  virtual bool HasTabBuilderEditor();
  // What the device keeps of protocol values written with TagRec's write
  // function: a narrower word or a bit may hold less than was sent. The base
  // knows no device and keeps them as they are.
  virtual TArrayOfDouble HeldValues(const TTagRec& TagRec, const TArrayOfDouble& Values);
  // Under the driver's locks: whether the last exchange went unanswered.
  virtual bool LastExchangeUnanswered();

  // Entry points of the worker threads.
  void SafeScanRead(TObject* Sender, std::int32_t& NeedSleep);
  TProtocolIOResult SafeScanWrite(const TTagRec& Tag, const TArrayOfDouble& values);
  void SafeGetValue(const TTagRec& Tag, TScanReadRec& values);
  // Collects the cached values of every tag that is due (or due within
  // DueTogetherMs) and answers the milliseconds until the next one is due,
  // or ScanSleepUntilWoken when none will fall due by itself. While the port
  // is not open it collects nothing, except once after DeliverCachedOnce,
  // when it collects every valid tag.
  std::int32_t GetMultipleValues(TArrayOfScanUpdateRec& MultiValues);
  void SetUserUpdateTime(double usertime);
  // True when the last GetMultipleValues answered ScanSleepUntilWoken.
  bool NothingToScan() const { return FNothingToScan.load(); }
  // The read lock, shaped as port command OnBegin/OnEnd handlers.
  void EnterReadCS(TObject* Sender = nullptr);
  void LeaveReadCS(TObject* Sender = nullptr);

 protected:
  // Has the update thread hand every tag its cached value and status once,
  // also while the port is closed.
  void DeliverCachedOnce();
  // Whether the port was open when the running scan cycle began: the one
  // look at the port per cycle (DoScanRead only).
  bool CyclePortOpen() const { return FCyclePortOpen; }
  // True from the start of destruction; safe to ask from any thread.
  bool DriverDestroying() const { return FDestroying.load(); }
  // Whether a caller holds the scan, or wants or has the line: a cycle under
  // way reads no further block.
  bool ScanHeld() const { return FScanHolds.load() > 0 || LineWanted(); }
  bool LineWanted() const { return FLineWanted.load() > 0; }
  // Pause the scan and take both locks; ReleaseBoth gives them back.
  void PauseAndLockBoth();
  void ReleaseBoth();
  // PauseAndLockBoth, with ReleaseBoth when the answer goes out of scope.
  [[nodiscard]] auto LockBoth() {
    PauseAndLockBoth();
    return platform::TScopeGuard([this] { ReleaseBoth(); });
  }

  std::vector<TTag*> PTags;
  // What PTags holds, published after every change (under the driver's
  // locks), so that the membership check takes no lock at all.
  std::atomic<std::shared_ptr<const std::vector<TTag*>>> FMembers{
      std::make_shared<const std::vector<TTag*>>()};
  void PublishMembers();
  std::atomic<double> FUserUpdateTime{0};
  std::unique_ptr<TScanThread> PScanReadThread;
  std::unique_ptr<TScanThread> PScanWriteThread;
  std::unique_ptr<TScanUpdate> PScanUpdateThread;
  std::atomic<bool> PReadSomethingAlways{false};
  std::atomic<bool> FProtocolReady{true};
  std::uint32_t PDriverID = 0;
  std::atomic<TCommPortDriver*> PCommPort{nullptr};
  std::uint32_t FScanReadID = 0;
  std::uint32_t FScanWriteID = 0;
  std::recursive_mutex FReadCS;
  std::recursive_mutex FWriteCS;
  std::mutex PCallersCS;

 private:
  // Waits until no caller wants the line (scan read thread only).
  void WaitForFreeLine();
  void StartThreads();
  // Wakes the scan read and update threads (the port or the tags changed).
  void WakeThreads();
  bool PortOpen() const;
  bool TagRegistered(TTag* TagObj) const;
  // Whether a registered tag is to be scanned (both locks held).
  bool AnyValidTag() const;

  std::mutex FStartCS;
  std::atomic<bool> FThreadsStarted{false};
  std::atomic<bool> FDestroying{false};
  std::atomic<bool> FNothingToScan{false};
  std::atomic<bool> FDeliverOnce{false};
  // Under the write lock, like the scan cycle.
  bool FCyclePortOpen = false;
  std::atomic<int> FScanHolds{0};
  // Callers that asked for both locks and have not given them back; the
  // scan waits on FLineFree until none is left.
  std::atomic<int> FLineWanted{0};
  std::mutex FLineLock;
  std::condition_variable FLineFree;
  bool FShutDown = false;
};
