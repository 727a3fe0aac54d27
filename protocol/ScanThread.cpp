#include "protocol/ScanThread.h"

#include <sys/resource.h>

#include <memory>
#include <string>

#include "platform/Exception.h"
#include "protocol/ScanUpdate.h"
#include "threads/ThreadUtils.h"

namespace {
std::string Named(const char* Prefix, std::int64_t Id) { return Prefix + std::to_string(Id); }
}  // namespace

TScanThread::TScanThread(bool StartSuspended, TScanUpdate* ScanUpdater)
    : TCrossThread(true),
      FInitEvent(nullptr, true, false, Named("ScanThreadInit", GetUniqueID())),
      FWaitToWrite(nullptr, true, false, Named("WaitToWrite", GetUniqueID())),
      FEnd(nullptr, true, false, ""),
      FWake(nullptr, false, false, ""),
      PScanUpdater(ScanUpdater) {
  // Highest priority is best effort: without the right to raise it we run at
  // the normal one.
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(GetUniqueID()), -2);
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

void TScanThread::ScanWrite(PScanWriteRec SWPkg) {
  if (FInitEvent.WaitFor(INFINITE) != wrSignaled) throw Exception("The thread is suspended?");
  FSpool.PostMessage(ScanWriteMessage, SWPkg, nullptr, true);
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

TWaitResult TScanThread::WaitEnd(std::uint32_t Timeout) { return FEnd.WaitFor(Timeout); }

void TScanThread::SyncException() { FLastError = erro; }

void TScanThread::Pause(std::uint32_t Ms) {
  if (Ms == 0 || Terminated()) return;
  FWake.WaitFor(Ms);
}

void TScanThread::Execute() {
  FInitEvent.SetEvent();
  while (!Terminated()) {
    CheckScanWriteCmd();
    if (FDoScanRead.Assigned() && !Terminated()) {
      try {
        std::int32_t NeedSleep = 0;
        FDoScanRead(this, NeedSleep);
        if (NeedSleep == ScanSleepUntilWoken)
          Pause(INFINITE);
        else if (NeedSleep > 0)
          Pause(static_cast<std::uint32_t>(NeedSleep));
        else if (NeedSleep < 0)
          YieldTimeSlice();
      } catch (...) {
        erro = std::current_exception();
        try {
          Synchronize([this] { SyncException(); });
        } catch (...) {
        }
      }
    }
    const std::uint32_t Min = FMinScan.load();
    if (Min > 0) Pause(Min);
  }
  FEnd.SetEvent();
}

void TScanThread::CheckScanWriteCmd() {
  if (!FDoScanWrite.Assigned()) return;
  // A thread that only writes sleeps until a write is queued or it is
  // terminated; one that also scans looks for writes between cycles.
  FWaitToWrite.WaitFor(FDoScanRead.Assigned() ? 1 : INFINITE);
  FWaitToWrite.ResetEvent();
  TMSMsg Msg;
  while (!Terminated() && FSpool.PeekMessage(Msg, ScanWriteMessage, ScanWriteMessage, true)) {
    std::unique_ptr<TScanWriteRec> Rec(reinterpret_cast<PScanWriteRec>(Msg.wParam));
    try {
      Rec->WriteResult = FDoScanWrite(Rec->Tag, Rec->ValuesToWrite);
    } catch (...) {
      // The write failed without a result: its outcome still goes out.
      erro = std::current_exception();
      try {
        Synchronize([this] { SyncException(); });
      } catch (...) {
      }
    }
    if (PScanUpdater != nullptr) PScanUpdater->ScanWriteCallBack(Rec.release());
  }
}

void TScanThread::DropPendingWrites() {
  // Writes never performed: their records are freed, and their outcomes will
  // never be delivered.
  TMSMsg Msg;
  while (FSpool.PeekMessage(Msg, ScanWriteMessage, ScanWriteMessage, true)) {
    std::unique_ptr<TScanWriteRec> Rec(reinterpret_cast<PScanWriteRec>(Msg.wParam));
    if (PScanUpdater != nullptr) PScanUpdater->ForgetResult(Rec.get());
  }
}
