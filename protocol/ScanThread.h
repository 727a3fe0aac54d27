#pragma once

#include <atomic>
#include <cstdint>
#include <exception>

#include "protocol/ProtocolTypes.h"
#include "threads/CrossEvent.h"
#include "threads/WorkerThread.h"

class TScanUpdate;

// Message identifiers of the scan threads' spools.
constexpr std::uint32_t ScanReadMessage = 204;   // a scan read request, normal priority
constexpr std::uint32_t ScanWriteMessage = 205;  // a write or its outcome, priority

// Worker that runs a driver's background read cycle (OnDoScanRead) or its
// queued writes (OnDoScanWrite), handing write outcomes to an update thread.
class TScanThread : public TWorkerThread<TScanWriteJob> {
 public:
  TScanThread(bool StartSuspended, TScanUpdate* ScanUpdater);
  ~TScanThread() override;

  // Waits until Execute has begun.
  void WaitInit();
  // Queues a write; the record belongs to the thread from now on.
  void ScanWrite(TScanWriteJob SWPkg);
  // Raises the terminate flag, then keeps the main thread delivering
  // Synchronize calls until the thread has ended. Call on the main thread.
  void Terminate() override;
  // Ends a pause of the read cycle early (new work for the cycle).
  void WakeScan();

  // Set before the thread is started.
  TScanReadProc GetOnDoScanRead() const { return FDoScanRead; }
  void SetOnDoScanRead(TScanReadProc Value) { FDoScanRead = Value; }
  TScanWriteProc GetOnDoScanWrite() const { return FDoScanWrite; }
  void SetOnDoScanWrite(TScanWriteProc Value) { FDoScanWrite = Value; }
  std::uint32_t GetMinTimeOfScan() const { return FMinScan.load(); }
  void SetMinTimeOfScan(std::uint32_t Value) { FMinScan = Value; }

 protected:
  void Execute() override;
  void CheckScanWriteCmd();

 private:
  // Sleeps up to Ms, ended early by WakeScan or termination.
  void Pause(std::uint32_t Ms);
  void DropPendingWrites();

  TCrossEvent FInitEvent;
  TCrossEvent FWaitToWrite;
  // Our own: interrupts the pauses of the loop.
  TCrossEvent FWake;
  TScanReadProc FDoScanRead;
  TScanWriteProc FDoScanWrite;
  std::atomic<std::uint32_t> FMinScan{0};
  std::exception_ptr erro;
  TScanUpdate* PScanUpdater;
};
