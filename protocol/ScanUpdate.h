#pragma once

#include <cstdint>
#include <exception>
#include <mutex>
#include <unordered_map>

#include "protocol/ProtocolTypes.h"
#include "threads/CrossEvent.h"
#include "threads/WorkerThread.h"

class TComponent;
class TProtocolDriver;

// The update thread of a protocol driver: delivers, on the main thread, the
// cached values asked for by ScanRead, the outcomes of queued writes and the
// periodic values of every registered tag that is due.
class TScanUpdate : public TWorkerThread<TScanUpdateJob> {
 public:
  // Raises unless OwnerProtocol is a protocol driver.
  TScanUpdate(bool StartSuspended, TComponent* OwnerProtocol, TUserUpdateTimeProc usrUpdTime);
  ~TScanUpdate() override;

  // Queues a read from the cache; the thread keeps its own copy of Tag.
  void ScanRead(const TTagRec& Tag);
  // Queues the outcome of a write; the record belongs to the thread now.
  void ScanWriteCallBack(TScanWriteJob SWPkg);
  // Raises the terminate flag, then keeps the main thread delivering
  // Synchronize calls until the thread has ended. Call on the main thread.
  void Terminate() override;
  // Ends the thread's sleep early (a tag was registered).
  void WakeScan();

  // Outcome records are tracked from the moment they are created so that a
  // callback object that goes away can have its outcomes dropped.
  void TrackResult(const void* Record, const TTagCommandCallBack& CallBack);
  void CancelResults(const void* CallBackObject);
  // The same for every update thread in the process: a callback object may
  // have left the driver that still holds its outcomes.
  static void CancelResultsEverywhere(const void* CallBackObject);
  // Forgets a record (delivered or dropped); false when it was cancelled.
  bool ForgetResult(const void* Record);

  // Set before the thread is started.
  TGetValues GetOnGetValue() const { return PGetValues; }
  void SetOnGetValue(TGetValues Value) { PGetValues = Value; }
  TGetMultipleValues GetOnScanTags() const { return PScanTags; }
  void SetOnScanTags(TGetMultipleValues Value) { PScanTags = Value; }

 protected:
  void Execute() override;

 private:
  void CheckScanReadOrWriteCmd();
  // Sets up the delivery of one job (TagCBack, Fvalues, FCmd).
  void PrepareDelivery(TScanUpdateJob& Job);
  void SyncCallBack();
  void UpdateMultipleTags();
  void DropPendingMessages();

  TUserUpdateTimeProc FUserUpdateTimePRoc;
  TProtocolDriver* FOwnerProtocolDriver;
  TCrossEvent FSleepInterruptable;
  std::exception_ptr Ferro;
  TTagCommandCallBack TagCBack;
  PTagRec FTagRec = nullptr;
  TScanReadRec Fvalues;
  TTagCommand FCmd = tcScanRead;
  // Whether the outcome being delivered may still be delivered.
  bool FDeliver = true;
  TGetValues PGetValues;
  TGetMultipleValues PScanTags;
  TArrayOfScanUpdateRec PScannedValues;
  // Undelivered outcome records and whether they were cancelled.
  std::mutex FResultsCS;
  std::unordered_map<const void*, std::pair<const void*, bool>> FResults;
};
