#include "protocol/ScanThread.h"

#include <string>
#include <utility>

#include "platform/Exception.h"
#include "platform/System.h"
#include "protocol/ScanUpdate.h"
#include "threads/ThreadUtils.h"

namespace {
std::string Named(const char* Prefix, std::int64_t Id) { return Prefix + std::to_string(Id); }
}  // namespace

TScanThread::TScanThread(bool StartSuspended, TScanUpdate* ScanUpdater)
    : TWorkerThread(true),
      FInitEvent(nullptr, true, false, Named("ScanThreadInit", GetUniqueID())),
      FWaitToWrite(nullptr, true, false, Named("WaitToWrite", GetUniqueID())),
      FWake(nullptr, false, false, ""),
      PScanUpdater(ScanUpdater) {
  // Highest priority is best effort: without the right to raise it we run at
  // the normal one.
  platform::RaiseThreadPriority(GetUniqueID());
  if (!StartSuspended) WakeUp();
}

TScanThread::~TScanThread() {
  TerminateAndWait();
  DropPendingWrites();
}

void TScanThread::WaitInit() {
  while (FInitEvent.WaitFor(INFINITE) != wrSignaled) {
  }
}

void TScanThread::ScanWrite(TScanWriteJob SWPkg) {
  if (FInitEvent.WaitFor(INFINITE) != wrSignaled) throw Exception("The thread is suspended?");
  FSpool.Post(ScanWriteMessage, std::move(SWPkg), true);
  FWaitToWrite.SetEvent();
}

void TScanThread::Terminate() {
  TCrossThread::Terminate();
  // Every wait of the loop ends at once.
  FWaitToWrite.SetEvent();
  FWake.SetEvent();
  // Delivers pending Synchronize calls meanwhile (on the main thread), so a
  // worker waiting for the main thread cannot hold us up.
  TCrossThread::WaitFor();
}

void TScanThread::WakeScan() { FWake.SetEvent(); }

void TScanThread::Pause(std::uint32_t Ms) {
  if (Ms == 0 || Terminated()) return;
  FWake.WaitFor(Ms);
}

void TScanThread::Execute() {
  FInitEvent.SetEvent();
  while (!Terminated()) {
    CheckScanWriteCmd();
    if (FDoScanRead.Assigned() && !Terminated()) {
      Guarded(erro, [this] {
        std::int32_t NeedSleep = 0;
        FDoScanRead(this, NeedSleep);
        if (NeedSleep == ScanSleepUntilWoken)
          Pause(INFINITE);
        else if (NeedSleep > 0)
          Pause(static_cast<std::uint32_t>(NeedSleep));
        else if (NeedSleep < 0)
          YieldTimeSlice();
      });
    }
    const std::uint32_t Min = FMinScan.load();
    if (Min > 0) Pause(Min);
  }
}

void TScanThread::CheckScanWriteCmd() {
  if (!FDoScanWrite.Assigned()) return;
  // A thread that only writes sleeps until a write is queued or it is
  // terminated; one that also scans looks for writes between cycles.
  FWaitToWrite.WaitFor(FDoScanRead.Assigned() ? 1 : INFINITE);
  FWaitToWrite.ResetEvent();
  while (!Terminated()) {
    auto Msg = FSpool.Take(ScanWriteMessage, ScanWriteMessage);
    if (!Msg) break;
    TScanWriteJob Rec = std::move(Msg->Job);
    // A write that fails without a result still has its outcome go out.
    Guarded(erro, [&] { Rec->WriteResult = FDoScanWrite(Rec->Tag, Rec->ValuesToWrite); });
    if (PScanUpdater != nullptr) PScanUpdater->ScanWriteCallBack(std::move(Rec));
  }
}

void TScanThread::DropPendingWrites() {
  // Writes never performed: their records go with the spool, and their
  // outcomes will never be delivered.
  if (PScanUpdater == nullptr) return;
  while (auto Msg = FSpool.Take(ScanWriteMessage, ScanWriteMessage))
    PScanUpdater->ForgetResult(Msg->Job.get());
}
