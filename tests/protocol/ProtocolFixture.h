#pragma once

// Fixtures for the protocol driver tests: a driver answering from memory, a
// port that is open or closed on request, a scannable tag whose schedule the
// test sets, and a bounded pump of the main-thread dispatcher.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "commport/CommPortDriver.h"
#include "platform/MainThread.h"
#include "protocol/ProtocolDriver.h"
#include "tags/Tag.h"
#include "tags/TagInterfaces.h"
#include "tests/common/ContextSwitches.h"
#include "tests/common/NoDevicePort.h"
#include "tests/common/Pump.h"
#include "threads/ThreadUtils.h"

namespace fixture {

using testsupport::PumpUntil;

// A port without a device: opening always works, commands move no bytes.
using TMemPort = testsupport::TNoDevicePort;

// One protocol word per address, 16 bits each.
class TMemDriver : public TProtocolDriver {
 public:
  explicit TMemDriver(TComponent* AOwner = nullptr) : TProtocolDriver(AOwner) {}
  ~TMemDriver() override { BeforeDestruction(); }

  // The device memory; DoWrite stores into it, DoRead and DoGetValue read it.
  std::map<std::int32_t, double> Memory;
  std::mutex MemoryLock;
  // Validity given to registered tags (the base gives false).
  bool AcceptTags = true;
  TPortEventKinds Wanted = 0;

  // Hooks called inside the driver operations, on the thread that runs them.
  std::function<void(std::int32_t& NeedSleep)> OnScan;
  std::function<void(const TTagRec&)> OnGetValue;
  std::function<void(const TTagRec&)> OnWrite;
  std::function<void(const TTagRec&)> OnRead;
  std::function<void(TObject*)> OnPortOpened;

  std::atomic<int> ScanCycles{0};
  std::atomic<int> Writes{0};

  void SetScanReadID(std::uint32_t Id) { FScanReadID = Id; }
  void SetScanWriteID(std::uint32_t Id) { FScanWriteID = Id; }
  void SetReadSomethingAlways(bool Value) { PReadSomethingAlways = Value; }
  bool Paused() { return LineWanted(); }
  TScanThread* ReadThread() { return PScanReadThread.get(); }
  TScanUpdate* UpdateThread() { return PScanUpdateThread.get(); }

  // The base's own wish (the opening wakes the threads) always stays.
  TPortEventKinds WantedPortEvents() override { return Wanted | TProtocolDriver::WantedPortEvents(); }
  std::uint8_t SizeOfTag(TTag*, bool, TProtocolTagType& ProtocolTagType) override {
    ProtocolTagType = ptWord;
    return 16;
  }

 protected:
  void DoAddTag(TTag* TagObj, bool) override { TProtocolDriver::DoAddTag(TagObj, AcceptTags); }
  void DoPortOpened(TObject* Sender) override {
    if (OnPortOpened) OnPortOpened(Sender);
  }
  void DoScanRead(TObject*, std::int32_t& NeedSleep) override {
    ++ScanCycles;
    NeedSleep = 1;
    if (OnScan) OnScan(NeedSleep);
  }
  void DoGetValue(const TTagRec& TagRec, TScanReadRec& Values) override {
    if (OnGetValue) OnGetValue(TagRec);
    Values.Values = Fetch(TagRec);
    Values.ValuesTimestamp = CurrentDateTime();
    Values.LastQueryResult = ioOk;
    Values.ReadsOK = 1;
    Values.ReadFaults = 0;
  }
  TProtocolIOResult DoWrite(const TTagRec& TagRec, const TArrayOfDouble& Values, bool) override {
    if (OnWrite) OnWrite(TagRec);
    ++Writes;
    if (GetCommunicationPort() == nullptr) return ioNullDriver;
    std::lock_guard<std::mutex> G(MemoryLock);
    for (std::size_t I = 0; I < Values.size(); ++I)
      Memory[TagRec.Address + TagRec.OffSet + static_cast<std::int32_t>(I)] = Values[I];
    return ioOk;
  }
  TProtocolIOResult DoRead(const TTagRec& TagRec, TArrayOfDouble& Values, bool) override {
    if (OnRead) OnRead(TagRec);
    if (GetCommunicationPort() == nullptr) return ioNullDriver;
    Values = Fetch(TagRec);
    return ioOk;
  }

 private:
  TArrayOfDouble Fetch(const TTagRec& TagRec) {
    std::lock_guard<std::mutex> G(MemoryLock);
    TArrayOfDouble V;
    for (std::int32_t I = 0; I < TagRec.Size; ++I) V.push_back(Memory[TagRec.Address + TagRec.OffSet + I]);
    return V;
  }
};

using testsupport::ContextSwitches;

// One delivered outcome.
struct TOutcome {
  TArrayOfDouble Values;
  TTagCommand Command;
  TProtocolIOResult Result;
  std::int32_t OffSet;
};

// Receives outcomes on the main thread and records them.
class TReceiver : public TObject {
 public:
  std::vector<TOutcome> Got;
  void HandleCommandResult(const TArrayOfDouble& Values, TDateTime, TTagCommand TagCommand,
                           TProtocolIOResult LastResult, std::int32_t OffSet) {
    Got.push_back({Values, TagCommand, LastResult, OffSet});
    if (OnGot) OnGot();
  }
  std::function<void()> OnGot;
  TTagCommandCallBack CallBack() { return TTagCommandCallBack(this, &TReceiver::HandleCommandResult); }
  TTagRec Rec(std::int32_t Address, std::int32_t Size = 1) {
    TTagRec R;
    R.Station = 1;
    R.Address = Address;
    R.Size = Size;
    R.ReadFunction = 3;
    R.WriteFunction = 6;
    R.CallBack = CallBack();
    return R;
  }
};

// A scannable tag whose schedule the test sets: it is due when the value it
// reports is 0 or less.
class TScheduledTag : public TTag, public IScanableTagInterface {
 public:
  explicit TScheduledTag(std::int64_t Next, std::int32_t Address = 0) : TTag(nullptr), FAddress(Address) {
    NextScan = Next;
    ValueRefresh = Next;
  }
  ~TScheduledTag() override { AnnounceDestroying(); }

  std::atomic<std::int64_t> NextScan{0};
  std::atomic<std::int64_t> ValueRefresh{0};
  std::atomic<bool> Valid{false};
  std::vector<TOutcome> Got;

  std::int64_t MillisecondsToValueRefresh() override { return ValueRefresh; }
  std::int64_t MillisecondsToNextScan() override { return NextScan; }
  bool GetValidTag() override { return Valid; }
  bool OwnsCallBack(const TTagCommandCallBack& CallBack) override { return CallBack.IsBoundTo(this); }
  void SetValidTag(bool Value) override { Valid = Value; }
  void FillTagRec(TTagRec& tr, std::int32_t, std::int32_t) override {
    tr = TTagRec();
    tr.Station = 1;
    tr.Address = FAddress;
    tr.Size = 1;
    tr.ReadFunction = 3;
    tr.CallBack = TTagCommandCallBack(this, &TScheduledTag::Handle);
  }
  void Handle(const TArrayOfDouble& Values, TDateTime, TTagCommand TagCommand, TProtocolIOResult LastResult,
              std::int32_t OffSet) {
    Got.push_back({Values, TagCommand, LastResult, OffSet});
    if (OnHandle) OnHandle();
  }
  std::function<void()> OnHandle;

 private:
  std::int32_t FAddress;
};

}  // namespace fixture
