#include "protocol/ScanUpdate.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/Exception.h"
#include "platform/System.h"
#include "protocol/ProtocolDriver.h"
#include "protocol/ScanThread.h"

namespace {
// Every update thread alive, for CancelResultsEverywhere; never destroyed,
// so that the order of static destruction does not matter.
std::mutex& AllUpdatersCS = *new std::mutex;
std::vector<TScanUpdate*>& AllUpdaters = *new std::vector<TScanUpdate*>;
}  // namespace

TScanUpdate::TScanUpdate(bool StartSuspended, TComponent* OwnerProtocol, TUserUpdateTimeProc usrUpdTime)
    : TWorkerThread(true),
      FSleepInterruptable(nullptr, false, false,
                          "ScanUpdateThreadSleepInterruptable" + std::to_string(GetUniqueID())) {
  FOwnerProtocolDriver = dynamic_cast<TProtocolDriver*>(OwnerProtocol);
  if (FOwnerProtocolDriver == nullptr)
    throw Exception("The component owner of the update thread must be a protocol driver!");
  // Best effort, as everywhere: a refused priority leaves the normal one.
  platform::RaiseThreadPriority(GetUniqueID());
  FUserUpdateTimePRoc = usrUpdTime;
  {
    std::lock_guard<std::mutex> G(AllUpdatersCS);
    AllUpdaters.push_back(this);
  }
  if (!StartSuspended) WakeUp();
}

TScanUpdate::~TScanUpdate() {
  {
    std::lock_guard<std::mutex> G(AllUpdatersCS);
    AllUpdaters.erase(std::find(AllUpdaters.begin(), AllUpdaters.end(), this));
  }
  TerminateAndWait();
  FSleepInterruptable.SetEvent();
  DropPendingMessages();
}

void TScanUpdate::ScanRead(const TTagRec& Tag) {
  auto Copy = std::make_unique<TTagRec>(Tag);
  TrackResult(Copy.get(), Copy->CallBack);
  FSpool.Post(ScanReadMessage, std::move(Copy), false);
  FSleepInterruptable.SetEvent();
}

void TScanUpdate::ScanWriteCallBack(TScanWriteJob SWPkg) {
  FSpool.Post(ScanWriteMessage, std::move(SWPkg), true);
  FSleepInterruptable.SetEvent();
}

void TScanUpdate::Terminate() {
  TCrossThread::Terminate();
  FSleepInterruptable.SetEvent();
  // On the main thread this keeps delivering Synchronize calls until the
  // thread has ended, so a thread waiting in Synchronize cannot block it.
  TCrossThread::WaitFor();
}

void TScanUpdate::WakeScan() { FSleepInterruptable.SetEvent(); }

void TScanUpdate::TrackResult(const void* Record, const TTagCommandCallBack& CallBack) {
  if (!CallBack.Assigned()) return;
  std::lock_guard<std::mutex> G(FResultsCS);
  FResults[Record] = {CallBack.GetData(), false};
}

void TScanUpdate::CancelResults(const void* CallBackObject) {
  std::lock_guard<std::mutex> G(FResultsCS);
  for (auto& [Record, Entry] : FResults)
    if (Entry.first == CallBackObject) Entry.second = true;
}

void TScanUpdate::CancelResultsEverywhere(const void* CallBackObject) {
  if (CallBackObject == nullptr) return;
  std::lock_guard<std::mutex> G(AllUpdatersCS);
  for (TScanUpdate* U : AllUpdaters) U->CancelResults(CallBackObject);
}

bool TScanUpdate::ForgetResult(const void* Record) {
  std::lock_guard<std::mutex> G(FResultsCS);
  auto It = FResults.find(Record);
  if (It == FResults.end()) return true;
  const bool Cancelled = It->second.second;
  FResults.erase(It);
  return !Cancelled;
}

void TScanUpdate::Execute() {
  std::int64_t Sum = 0;
  std::int64_t Count = 0;
  // Whether the last pass delivered a batch after a sleep.
  bool Delivered = false;
  while (!Terminated()) {
    Guarded(Ferro, [&] {
      CheckScanReadOrWriteCmd();
      std::int32_t A = 1;
      const bool AfterDelivery = Delivered;
      Delivered = false;
      if (PScanTags.Assigned()) {
        PScannedValues.clear();
        A = PScanTags(PScannedValues);
        if (!PScannedValues.empty()) {
          Delivered = !AfterDelivery;
          const auto Start = std::chrono::steady_clock::now();
          Synchronize([this] { UpdateMultipleTags(); });
          Sum +=
              std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Start)
                  .count();
          ++Count;
          if (FUserUpdateTimePRoc.Assigned()) FUserUpdateTimePRoc(static_cast<double>(Sum / Count));
        }
      }
      // The tags just delivered are no longer due: one more look at once
      // tells how long to sleep, which a 1 ms pause would cost a wake-up to
      // learn. A tag that stays due gets the pause on the next pass.
      if (Delivered && A < 2) return;
      Delivered = false;
      // No tag falls due by itself: sleep until a request, a write outcome,
      // a registration, the port opening or termination.
      if (A == ScanSleepUntilWoken)
        FSleepInterruptable.WaitFor(INFINITE);
      else
        FSleepInterruptable.WaitFor(A >= 2 ? static_cast<std::uint32_t>(A - 1) : 1u);
    });
  }
}

void TScanUpdate::CheckScanReadOrWriteCmd() {
  while (!Terminated()) {
    auto Msg = FSpool.Take(ScanReadMessage, ScanWriteMessage);
    if (!Msg) break;
    // The job's record lives until the end of this pass, delivered or not.
    TScanUpdateJob Job = std::move(Msg->Job);
    const void* Record = std::visit([](const auto& R) -> const void* { return R.get(); }, Job);
    const bool Delivered = Guarded(Ferro, [&] {
      PrepareDelivery(Job);
      Synchronize([this, Record] {
        // Decided on the main thread, where callback objects go away.
        FDeliver = ForgetResult(Record);
        SyncCallBack();
      });
    });
    if (!Delivered) ForgetResult(Record);
    Fvalues.Values.clear();
    FTagRec = nullptr;
    TagCBack = TTagCommandCallBack();
  }
}

void TScanUpdate::PrepareDelivery(TScanUpdateJob& Job) {
  Fvalues = TScanReadRec();
  if (auto* Read = std::get_if<std::unique_ptr<TTagRec>>(&Job)) {
    FTagRec = Read->get();
    TagCBack = FTagRec->CallBack;
    Fvalues.Offset = FTagRec->OffSet;
    Fvalues.RealOffset = FTagRec->RealOffset;
    FCmd = tcScanRead;
    if (PGetValues.Assigned())
      PGetValues(*FTagRec, Fvalues);
    else
      Fvalues.LastQueryResult = ioDriverError;
    return;
  }
  TScanWriteRec& Write = *std::get<TScanWriteJob>(Job);
  TagCBack = Write.Tag.CallBack;
  Fvalues.Values = Write.ValuesToWrite;
  Fvalues.Offset = Write.Tag.OffSet;
  Fvalues.RealOffset = Write.Tag.RealOffset;
  Fvalues.ValuesTimestamp = Write.ValueTimeStamp;
  Fvalues.LastQueryResult = Write.WriteResult;
  FCmd = tcScanWrite;
}

void TScanUpdate::SyncCallBack() {
  if (Terminated() || !TagCBack.Assigned() || !FDeliver) return;
  try {
    TagCBack(Fvalues.Values, Fvalues.ValuesTimestamp, FCmd, Fvalues.LastQueryResult, Fvalues.RealOffset);
  } catch (...) {
    Ferro = std::current_exception();
  }
}

void TScanUpdate::UpdateMultipleTags() {
  for (TScanUpdateRec& Rec : PScannedValues) {
    if (!FOwnerProtocolDriver->IsMyTag(Rec.Owner)) continue;
    if (Rec.CallBack.Assigned()) Rec.CallBack(Rec.Values, Rec.ValueTimeStamp, tcScanRead, Rec.LastResult, 0);
    Rec.Values.clear();
  }
  PScannedValues.clear();
}

void TScanUpdate::DropPendingMessages() {
  // Requests and outcomes never handled go with the spool, undelivered.
  while (FSpool.Take(0, 0)) {
  }
  std::lock_guard<std::mutex> G(FResultsCS);
  FResults.clear();
}
