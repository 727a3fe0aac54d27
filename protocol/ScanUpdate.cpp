#include "protocol/ScanUpdate.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/Exception.h"
#include "protocol/ProtocolDriver.h"
#include "protocol/ScanThread.h"

namespace {
// Every update thread alive, for CancelResultsEverywhere; never destroyed,
// so that the order of static destruction does not matter.
std::mutex& AllUpdatersCS = *new std::mutex;
std::vector<TScanUpdate*>& AllUpdaters = *new std::vector<TScanUpdate*>;
}  // namespace

TScanUpdate::TScanUpdate(bool StartSuspended, TComponent* OwnerProtocol, TUserUpdateTimeProc usrUpdTime)
    : TCrossThread(true),
      FSleepInterruptable(nullptr, false, false, "ScanUpdateThreadSleepInterruptable" + std::to_string(GetUniqueID())),
      FEnd(nullptr, true, false, "EndOfThread" + std::to_string(GetUniqueID())) {
  FOwnerProtocolDriver = dynamic_cast<TProtocolDriver*>(OwnerProtocol);
  if (FOwnerProtocolDriver == nullptr)
    throw Exception("The component owner of the update thread must be a protocol driver!");
  // Best effort, as everywhere: a refused priority leaves the normal one.
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(GetUniqueID()), -2);
  FUserUpdateTimePRoc = usrUpdTime;
  FEnd.ResetEvent();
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
  FSpool.PostMessage(ScanReadMessage, Copy.get(), nullptr, false);
  Copy.release();
  FSleepInterruptable.SetEvent();
}

void TScanUpdate::ScanWriteCallBack(PScanWriteRec SWPkg) {
  FSpool.PostMessage(ScanWriteMessage, SWPkg, nullptr, true);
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

TWaitResult TScanUpdate::WaitEnd(std::uint32_t Timeout) { return FEnd.WaitFor(Timeout); }

void TScanUpdate::SyncException() { FLastError = Ferro; }

void TScanUpdate::Execute() {
  std::int64_t Sum = 0;
  std::int64_t Count = 0;
  while (!Terminated()) {
    try {
      CheckScanReadOrWriteCmd();
      std::int32_t A = 1;
      bool Idle = false;
      if (PScanTags.Assigned()) {
        PScannedValues.clear();
        A = PScanTags(PScannedValues);
        if (!PScannedValues.empty()) {
          const auto Start = std::chrono::steady_clock::now();
          Synchronize([this] { UpdateMultipleTags(); });
          Sum += std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Start)
                     .count();
          ++Count;
          if (FUserUpdateTimePRoc.Assigned()) FUserUpdateTimePRoc(static_cast<double>(Sum / Count));
        } else {
          // No tag will fall due by itself: sleep until a request, a write
          // outcome, a registration or termination instead of polling.
          Idle = PScanTags.IsBoundTo(FOwnerProtocolDriver) && FOwnerProtocolDriver->NothingToScan();
        }
      }
      FSleepInterruptable.WaitFor(Idle ? INFINITE : (A >= 2 ? static_cast<std::uint32_t>(A - 1) : 1u));
    } catch (...) {
      Ferro = std::current_exception();
      try {
        Synchronize([this] { SyncException(); });
      } catch (...) {
      }
    }
  }
  FEnd.SetEvent();
}

void TScanUpdate::CheckScanReadOrWriteCmd() {
  TMSMsg Msg;
  while (!Terminated() && FSpool.PeekMessage(Msg, ScanReadMessage, ScanWriteMessage, true)) {
    std::unique_ptr<TTagRec> ReadRec;
    std::unique_ptr<TScanWriteRec> WriteRec;
    const void* Record = nullptr;
    try {
      Fvalues = TScanReadRec();
      if (Msg.MsgID == ScanReadMessage) {
        ReadRec.reset(reinterpret_cast<PTagRec>(Msg.wParam));
        Record = ReadRec.get();
        FTagRec = ReadRec.get();
        TagCBack = FTagRec->CallBack;
        Fvalues.Offset = FTagRec->OffSet;
        Fvalues.RealOffset = FTagRec->RealOffset;
        if (PGetValues.Assigned())
          PGetValues(*FTagRec, Fvalues);
        else
          Fvalues.LastQueryResult = ioDriverError;
        FCmd = tcScanRead;
      } else {
        WriteRec.reset(reinterpret_cast<PScanWriteRec>(Msg.wParam));
        Record = WriteRec.get();
        TagCBack = WriteRec->Tag.CallBack;
        Fvalues.Values = WriteRec->ValuesToWrite;
        Fvalues.Offset = WriteRec->Tag.OffSet;
        Fvalues.RealOffset = WriteRec->Tag.RealOffset;
        Fvalues.ValuesTimestamp = WriteRec->ValueTimeStamp;
        Fvalues.LastQueryResult = WriteRec->WriteResult;
        FCmd = tcScanWrite;
      }
      Synchronize([this, Record] {
        // Decided on the main thread, where callback objects go away.
        FDeliver = ForgetResult(Record);
        SyncCallBack();
      });
      Record = nullptr;
    } catch (...) {
      Ferro = std::current_exception();
      try {
        Synchronize([this] { SyncException(); });
      } catch (...) {
      }
    }
    if (Record != nullptr) ForgetResult(Record);
    Fvalues.Values.clear();
    FTagRec = nullptr;
    TagCBack = TTagCommandCallBack();
  }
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
  // Requests and outcomes that were never handled are freed, not delivered.
  TMSMsg Msg;
  while (FSpool.PeekMessage(Msg, 0, 0, true)) {
    if (Msg.MsgID == ScanReadMessage)
      delete reinterpret_cast<PTagRec>(Msg.wParam);
    else if (Msg.MsgID == ScanWriteMessage)
      delete reinterpret_cast<PScanWriteRec>(Msg.wParam);
  }
  std::lock_guard<std::mutex> G(FResultsCS);
  FResults.clear();
}
