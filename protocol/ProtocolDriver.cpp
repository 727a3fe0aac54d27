#include "protocol/ProtocolDriver.h"

#include <algorithm>
#include <limits>

#include "commport/CommPortDriver.h"
#include "platform/Exception.h"
#include "platform/HookSlot.h"
#include "protocol/ScanThread.h"
#include "protocol/ScanUpdate.h"
#include "protocol/ScanableTagInterface.h"
#include "threads/ThreadUtils.h"

constinit platform::THookSlot<protocol::TTagHooks> protocol::TagHooks;

namespace {

// Driver identifiers are handed out from 1, process-wide.
std::atomic<std::uint32_t> NextDriverID{1};

// Lets the ports recognise and detach a protocol driver.
void InstallPortHooks() {
  static const bool Installed = [] {
    commport::TProtocolDriverHooks Hooks;
    Hooks.IsProtocolDriver = [](TComponent* C) { return dynamic_cast<TProtocolDriver*>(C) != nullptr; };
    Hooks.DetachFromPort = [](TComponent* C) {
      if (auto* D = dynamic_cast<TProtocolDriver*>(C)) D->SetCommunicationPort(nullptr);
    };
    commport::ProtocolDriverHooks.Install(Hooks);
    return true;
  }();
  (void)Installed;
}

std::uint32_t NextID(std::uint32_t Id) {
  return Id == std::numeric_limits<std::uint32_t>::max() ? 0 : Id + 1;
}

TComponent* ComponentOf(TTag* Tag) {
  auto AsComponent = protocol::TagHooks.Get().AsComponent;
  return Tag != nullptr && AsComponent != nullptr ? AsComponent(Tag) : nullptr;
}

// The tag's scanning interface, or null for a tag without it.
IScanableTagInterface* ScanableOf(TTag* Tag) {
  return dynamic_cast<IScanableTagInterface*>(ComponentOf(Tag));
}

}  // namespace

TProtocolDriver::TProtocolDriver(TComponent* AOwner) : TComponent(AOwner) {
  InstallPortHooks();
  PDriverID = NextDriverID.fetch_add(1);

  PScanUpdateThread = std::make_unique<TScanUpdate>(
      true, this, TUserUpdateTimeProc(this, &TProtocolDriver::SetUserUpdateTime));
  PScanUpdateThread->SetOnGetValue(TGetValues(this, &TProtocolDriver::SafeGetValue));
  PScanUpdateThread->SetOnScanTags(TGetMultipleValues(this, &TProtocolDriver::GetMultipleValues));

  PScanReadThread = std::make_unique<TScanThread>(true, PScanUpdateThread.get());
  PScanReadThread->SetOnDoScanRead(TScanReadProc(this, &TProtocolDriver::SafeScanRead));

  PScanWriteThread = std::make_unique<TScanThread>(true, PScanUpdateThread.get());
  PScanWriteThread->SetOnDoScanWrite(TScanWriteProc(this, &TProtocolDriver::SafeScanWrite));
}

TProtocolDriver::~TProtocolDriver() { BeforeDestruction(); }

void TProtocolDriver::AfterConstruction() { StartThreads(); }

void TProtocolDriver::StartThreads() {
  if (FThreadsStarted.load()) return;
  std::lock_guard<std::mutex> G(FStartCS);
  if (FThreadsStarted.load() || FDestroying.load()) return;
  PScanUpdateThread->WakeUp();
  PScanReadThread->WakeUp();
  PScanReadThread->WaitInit();
  PScanWriteThread->WakeUp();
  PScanWriteThread->WaitInit();
  FThreadsStarted = true;
}

void TProtocolDriver::BeforeDestruction() {
  if (FShutDown) return;
  FShutDown = true;
  {
    // No thread starts once destruction has begun.
    std::lock_guard<std::mutex> G(FStartCS);
    FDestroying = true;
  }
  Destroying();
  // 0. No port handler of ours runs from now on: the port drops the queued
  // ones and waits out one that runs (it may need our locks, so we hold none).
  if (TCommPortDriver* Port = PCommPort.load()) Port->DelProtocol(this);
  // 1. The threads, each ended while the main thread keeps delivering.
  PScanReadThread->Terminate();
  PScanWriteThread->Terminate();
  PScanUpdateThread->Terminate();
  PScanReadThread.reset();
  PScanWriteThread.reset();
  PScanUpdateThread.reset();
  // 2. The tags leave; a copy, since a tag that reads automatically
  // unregisters itself and shortens the live list.
  const std::vector<TTag*> Copy = PTags;
  if (auto RemoveDriver = protocol::TagHooks.Get().RemoveDriver)
    for (TTag* T : Copy) RemoveDriver(T);
  // 3. The port.
  SetCommunicationPort(nullptr);
}

// Lock discipline ------------------------------------------------------------

void TProtocolDriver::PauseAndLockBoth() {
  // Counted before it waits: the cycle under way stops after its block.
  ++FLineWanted;
  FWriteCS.lock();
  FReadCS.lock();
}

void TProtocolDriver::ReleaseBoth() {
  FReadCS.unlock();
  FWriteCS.unlock();
  // Under the line's lock, so that the scan cannot miss the last release
  // between its look and its wait.
  std::lock_guard<std::mutex> G(FLineLock);
  if (--FLineWanted == 0) FLineFree.notify_all();
}

void TProtocolDriver::WaitForFreeLine() {
  std::unique_lock<std::mutex> G(FLineLock);
  FLineFree.wait(G, [this] { return FLineWanted.load() == 0; });
}

void TProtocolDriver::EnterReadCS(TObject*) { FReadCS.lock(); }

void TProtocolDriver::LeaveReadCS(TObject*) { FReadCS.unlock(); }

// Tag registry ---------------------------------------------------------------

bool TProtocolDriver::TagRegistered(TTag* TagObj) const {
  return std::find(PTags.rbegin(), PTags.rend(), TagObj) != PTags.rend();
}

void TProtocolDriver::AddTag(TTag* TagObj) {
  if (ScanableOf(TagObj) == nullptr) throw Exception("The IScanableTagInterface Interface isn't supported!");
  StartThreads();
  {
    const auto Both = LockBoth();
    DoAddTag(TagObj, false);
  }
  // A new tag may give the sleeping threads work.
  WakeThreads();
}

void TProtocolDriver::RemoveTag(TTag* TagObj) {
  {
    const auto Both = LockBoth();
    DoDelTag(TagObj);
  }
  // What is left may fall due sooner than the scan planned to look.
  if (PScanReadThread) PScanReadThread->WakeScan();
}

void TProtocolDriver::DoAddTag(TTag* TagObj, bool TagValid) {
  if (TagRegistered(TagObj)) throw Exception("This Tag already linked with this protocol driver!");
  PTags.push_back(TagObj);
  PublishMembers();
  if (auto* S = ScanableOf(TagObj)) S->SetValidTag(TagValid);
}

void TProtocolDriver::DoDelTag(TTag* TagObj) {
  auto It = std::find(PTags.begin(), PTags.end(), TagObj);
  if (It == PTags.end()) return;
  if (auto* S = ScanableOf(TagObj)) S->SetValidTag(false);
  *It = PTags.back();
  PTags.pop_back();
  PublishMembers();
}

bool TProtocolDriver::IsMyTag(TTag* TagObj) {
  // Asked on the main thread for every scanned value it delivers: it must
  // not wait for an exchange that holds the read lock.
  const std::shared_ptr<const std::vector<TTag*>> Members = FMembers.load();
  return std::find(Members->begin(), Members->end(), TagObj) != Members->end();
}

void TProtocolDriver::PublishMembers() { FMembers.store(std::make_shared<const std::vector<TTag*>>(PTags)); }

int TProtocolDriver::GetTagCount() {
  std::lock_guard<std::recursive_mutex> G(FReadCS);
  return static_cast<int>(PTags.size());
}

TTag* TProtocolDriver::GetTag(int index) {
  std::lock_guard<std::recursive_mutex> G(FReadCS);
  if (index < 0 || index >= static_cast<int>(PTags.size())) throw Exception("Out of bounds!");
  return PTags[static_cast<std::size_t>(index)];
}

std::string TProtocolDriver::GetTagName(int index) {
  TComponent* C = ComponentOf(GetTag(index));
  return C != nullptr ? C->GetName() : std::string();
}

TTag* TProtocolDriver::GetTagByName(const std::string& Nome) {
  std::lock_guard<std::recursive_mutex> G(FReadCS);
  for (TTag* T : PTags)
    if (TComponent* C = ComponentOf(T); C != nullptr && C->GetName() == Nome) return T;
  return nullptr;
}

// Requests -------------------------------------------------------------------

void TProtocolDriver::Read(const TTagRec& tagrec) {
  const auto Both = LockBoth();
  TArrayOfDouble Values;
  const TProtocolIOResult Result = DoRead(tagrec, Values, true);
  if (tagrec.CallBack.Assigned())
    tagrec.CallBack(Values, CurrentDateTime(), tcRead, Result, tagrec.RealOffset);
}

void TProtocolDriver::Write(const TTagRec& tagrec, const TArrayOfDouble& Values) {
  const auto Both = LockBoth();
  const TProtocolIOResult Result = DoWrite(tagrec, Values, true);
  if (tagrec.CallBack.Assigned())
    tagrec.CallBack(Values, CurrentDateTime(), tcWrite, Result, tagrec.RealOffset);
}

void TProtocolDriver::HoldScan() { ++FScanHolds; }

void TProtocolDriver::ReleaseScan() {
  if (--FScanHolds == 0 && PScanReadThread) PScanReadThread->WakeScan();
}

std::uint32_t TProtocolDriver::ScanRead(const TTagRec& tagrec) {
  if (IsLoading() || IsDestroying() || FDestroying.load()) return 0;
  StartThreads();
  std::lock_guard<std::mutex> G(PCallersCS);
  if (IsLoading() || IsDestroying() || FDestroying.load()) return 0;
  FScanReadID = NextID(FScanReadID);
  PScanUpdateThread->ScanRead(tagrec);
  return FScanReadID;
}

std::uint32_t TProtocolDriver::ScanWrite(const TTagRec& tagrec, const TArrayOfDouble& Values) {
  if (IsLoading() || IsDestroying() || FDestroying.load()) return 0;
  StartThreads();
  std::lock_guard<std::mutex> G(PCallersCS);
  if (IsLoading() || IsDestroying() || FDestroying.load()) return 0;
  FScanWriteID = NextID(FScanWriteID);
  auto Rec = std::make_unique<TScanWriteRec>();
  Rec->SWID = FScanWriteID;
  Rec->Tag = tagrec;
  Rec->ValuesToWrite = Values;
  Rec->WriteResult = ioNone;
  Rec->ValueTimeStamp = CurrentDateTime();
  PScanUpdateThread->TrackResult(Rec.get(), Rec->Tag.CallBack);
  PScanWriteThread->ScanWrite(std::move(Rec));
  YieldTimeSlice();
  return FScanWriteID;
}

// Thread entry points --------------------------------------------------------

void TProtocolDriver::SafeScanRead(TObject* Sender, std::int32_t& NeedSleep) {
  WaitForFreeLine();
  bool Idle = false;
  {
    std::lock_guard<std::recursive_mutex> W(FWriteCS);
    std::lock_guard<std::recursive_mutex> R(FReadCS);
    // Looked at under the locks: a hold taken before a sequence's first
    // request is seen by every cycle that could come between its requests.
    if (FScanHolds.load() > 0) {
      NeedSleep = ScanSleepUntilWoken;
      return;
    }
    FCyclePortOpen = PortOpen();
    DoScanRead(Sender, NeedSleep);
    Idle = !FCyclePortOpen || !AnyValidTag();
  }
  YieldTimeSlice();
  // Without an open port, or without a tag to scan, the cycle has nothing
  // to look at until the port opens or a tag registers (both wake the
  // thread), so a pause it asks for lasts until then. The one home of that
  // rule: a driver's cycle only says how long it would pause.
  if (Idle && NeedSleep > 0) NeedSleep = ScanSleepUntilWoken;
}

bool TProtocolDriver::AnyValidTag() const {
  for (TTag* T : PTags)
    if (auto* S = ScanableOf(T); S != nullptr && S->GetValidTag()) return true;
  return false;
}

TProtocolIOResult TProtocolDriver::SafeScanWrite(const TTagRec& Tag, const TArrayOfDouble& values) {
  const auto Both = LockBoth();
  return DoWrite(Tag, values, false);
}

// The cache readers take the read lock alone: the scan gives it up while it
// waits for the device, so a reader never waits for a whole cycle and need
// not pause it.
void TProtocolDriver::SafeGetValue(const TTagRec& Tag, TScanReadRec& values) {
  const std::lock_guard<std::recursive_mutex> Read(FReadCS);
  DoGetValue(Tag, values);
}

std::int32_t TProtocolDriver::GetMultipleValues(TArrayOfScanUpdateRec& MultiValues) {
  const std::lock_guard<std::recursive_mutex> Read(FReadCS);
  if (FDestroying.load()) return 0;
  // Without an open port nothing new arrives: the tags get what the cache
  // holds once when asked (the last outcome before the port closed), and
  // then the thread sleeps until the port opens or new work arrives.
  const bool Open = PortOpen();
  const bool Once = !Open && FDeliverOnce.exchange(false);
  if (!Open && !Once) {
    FNothingToScan = true;
    return ScanSleepUntilWoken;
  }
  const bool Always = PReadSomethingAlways.load();
  std::int64_t Next = 0;
  bool AnyWaiting = false;
  bool AnyDue = false;
  for (TTag* T : PTags) {
    auto* S = ScanableOf(T);
    if (S == nullptr || !S->GetValidTag()) continue;
    const std::int64_t R = Always ? S->MillisecondsToValueRefresh() : S->MillisecondsToNextScan();
    // A tag due within DueTogetherMs goes now, with the others, rather than
    // costing a wake-up of its own.
    if (R > DueTogetherMs && !Once) {
      Next = AnyWaiting ? std::min(Next, R) : R;
      AnyWaiting = true;
      continue;
    }
    AnyDue = true;
    TTagRec Rec;
    S->FillTagRec(Rec, 0, 0);
    TScanReadRec Values;
    Values.Values.assign(static_cast<std::size_t>(std::max(Rec.Size, 0)), 0.0);
    DoGetValue(Rec, Values);
    TScanUpdateRec U;
    U.Owner = T;
    U.CallBack = Rec.CallBack;
    U.ValueTimeStamp = Values.ValuesTimestamp;
    U.LastResult = Values.LastQueryResult;
    U.Values = std::move(Values.Values);
    MultiValues.push_back(std::move(U));
  }
  FNothingToScan = Once || (!AnyWaiting && !AnyDue);
  if (FNothingToScan) return ScanSleepUntilWoken;
  if (AnyDue) return 0;
  // The low 32 bits of the 64-bit minimum.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(Next)));
}

void TProtocolDriver::DeliverCachedOnce() {
  FDeliverOnce = true;
  if (PScanUpdateThread) PScanUpdateThread->WakeScan();
}

void TProtocolDriver::WakeThreads() {
  if (PScanUpdateThread) PScanUpdateThread->WakeScan();
  if (PScanReadThread) PScanReadThread->WakeScan();
}

bool TProtocolDriver::PortOpen() const {
  TCommPortDriver* Port = PCommPort.load();
  return Port != nullptr && Port->ReallyActive();
}

void TProtocolDriver::SetUserUpdateTime(double usertime) { FUserUpdateTime = usertime; }

// Port -----------------------------------------------------------------------

void TProtocolDriver::SetCommunicationPort(TCommPortDriver* Value) {
  TCommPortDriver* Old = nullptr;
  {
    const auto Both = LockBoth();
    Old = PCommPort.load();
    if (Value == Old) return;
    if (Old != nullptr && Old->GetLockedBy() == PDriverID) Old->Unlock(PDriverID);
  }
  // Without our locks: leaving waits out a port handler of ours, which takes them.
  if (Old != nullptr) Old->DelProtocol(this);
  {
    const auto Both = LockBoth();
    if (Value != nullptr) Value->AddProtocol(this);
    PCommPort = Value;
  }
  // The threads may sleep until the port changes.
  if (!FDestroying.load()) WakeThreads();
}

TNotifyEvent TProtocolDriver::GetPortOpenedHandler() {
  return TNotifyEvent(this, &TProtocolDriver::HandlePortOpened);
}

TNotifyEvent TProtocolDriver::GetPortClosedHandler() {
  return TNotifyEvent(this, &TProtocolDriver::HandlePortClosed);
}

TNotifyEvent TProtocolDriver::GetPortDisconnectedHandler() {
  return TNotifyEvent(this, &TProtocolDriver::HandlePortDisconnected);
}

// The threads sleep while the port is closed; its opening wakes them.
TPortEventKinds TProtocolDriver::WantedPortEvents() { return pekOpened; }

void TProtocolDriver::HandlePortOpened(TObject* Sender) {
  {
    const auto Both = LockBoth();
    DoPortOpened(Sender);
  }
  if (!FDestroying.load()) WakeThreads();
}

void TProtocolDriver::HandlePortClosed(TObject* Sender) {
  const auto Both = LockBoth();
  DoPortClosed(Sender);
}

void TProtocolDriver::HandlePortDisconnected(TObject* Sender) {
  const auto Both = LockBoth();
  DoPortDisconnected(Sender);
}

void TProtocolDriver::HandlePortRemoved(TObject* Sender) {
  TCommPortDriver* Port = PCommPort.load();
  if (Port != nullptr && Sender == static_cast<TObject*>(Port)) SetCommunicationPort(nullptr);
}

void TProtocolDriver::DoPortOpened(TObject*) {}
void TProtocolDriver::DoPortClosed(TObject*) {}
void TProtocolDriver::DoPortDisconnected(TObject*) {}

void TProtocolDriver::CommPortCallBack(TIOPacket& Result) {
  if (Result.Res2 != nullptr) {
    // Every field, the buffers as copies of their own.
    auto* Dst = static_cast<PIOPacket>(Result.Res2);
    *Dst = Result;
    Dst->BufferToWrite = BYTES(Result.BufferToWrite.ToVector());
    Dst->BufferToRead = BYTES(Result.BufferToRead.ToVector());
  }
  if (auto* Event = dynamic_cast<TCrossEvent*>(Result.Res1)) Event->SetEvent();
}

std::string TProtocolDriver::LiteralTagAddress(TTag*, TTag*) { return std::string(); }

void TProtocolDriver::OpenTagEditor(TComponent*, TAddTagInEditorHook, TCreateTagProc) {
  throw Exception("This protocol driver do not have a Tag Builder tool defined.");
}

bool TProtocolDriver::HasTabBuilderEditor() { return false; }

TArrayOfDouble TProtocolDriver::HeldValues(const TTagRec&, const TArrayOfDouble& Values) { return Values; }

bool TProtocolDriver::LastExchangeUnanswered() { return false; }

bool TProtocolDriver::LineFoundSilent() {
  const auto Both = LockBoth();
  return LastExchangeUnanswered();
}
