/*
 * Gives tag tests a driver that needs no device, a recorder of announcements and clocks that move
 * on command. TMemoryDriver serves scans, reads and writes from one map, so a successful write is
 * what the next read returns. TProbeTag::Hook connects a tag's listener interface and event slots
 * to a TEventLog, whose Log then holds the order in which they fired. Deferred values join that
 * log when Pump runs the main thread's pending work. TFixedClock replaces both platform time
 * sources for as long as it lives.
 */
#pragma once

#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "platform/MainThread.h"
#include "protocol/ProtocolDriver.h"
#include "tags/PLCTagNumber.h"
#include "tests/common/Pump.h"

namespace tagtest {

// A driver that answers from a word memory, with the Modbus word sizes:
// functions 1, 2, 5 and 15 move bits, the others 16-bit registers.
class TMemoryDriver : public TProtocolDriver {
 public:
  explicit TMemoryDriver(TComponent* AOwner = nullptr) : TProtocolDriver(AOwner) {}
  // Called here, while the overrides below and the members they use still exist; after this body
  // virtual calls would reach the base versions.
  ~TMemoryDriver() override { BeforeDestruction(); }

  // Looking up an address that was never written creates it with 0, so unwritten memory reads as
  // zeros.
  std::map<int, double> Memory;
  // Stays in force until a test changes it. It decides DoRead and DoWrite, while DoGetValue
  // reports ioOk regardless.
  TProtocolIOResult NextResult = ioOk;
  // Counted on whichever thread does the work.
  std::atomic<int> Reads{0};
  std::atomic<int> Writes{0};
  std::atomic<int> Adds{0};
  std::atomic<int> Dels{0};
  std::vector<TArrayOfDouble> Written;
  // The address each registration saw.
  std::vector<int> AddedAddresses;

  // A tag whose read function is 3 and write function is 5 is 16 bits wide for reading but 1 bit
  // for writing. A tag that is not a TPLCTag gets function 0 and so counts as a word.
  std::uint8_t SizeOfTag(TTag* Tag, bool isWrite, TProtocolTagType& ProtocolTagType) override {
    auto* P = dynamic_cast<TPLCTag*>(Tag);
    const std::uint32_t Fn =
        P == nullptr ? 0 : (isWrite ? P->GetMemWriteFunction() : P->GetMemReadFunction());
    if (Fn == 1 || Fn == 2 || Fn == 5 || Fn == 15) {
      ProtocolTagType = ptBit;
      return 1;
    }
    ProtocolTagType = ptWord;
    return 16;
  }

 protected:
  void DoAddTag(TTag* TagObj, bool) override {
    ++Adds;
    if (auto* P = dynamic_cast<TPLCTag*>(TagObj))
      AddedAddresses.push_back(static_cast<int>(P->GetMemAddress()));
    // The base class is told true whatever flag came in.
    TProtocolDriver::DoAddTag(TagObj, true);
  }
  void DoDelTag(TTag* TagObj) override {
    ++Dels;
    TProtocolDriver::DoDelTag(TagObj);
  }
  void DoScanRead(TObject*, std::int32_t& NeedSleep) override { NeedSleep = 100; }
  void DoGetValue(const TTagRec& Rec, TScanReadRec& Values) override {
    Values.Values = Words(Rec);
    Values.ValuesTimestamp = CurrentDateTime();
    Values.ReadsOK = 1;
    Values.LastQueryResult = ioOk;
  }
  TProtocolIOResult DoWrite(const TTagRec& Rec, const TArrayOfDouble& Values, bool) override {
    ++Writes;
    // Recorded before the result is decided, so a refused write shows in Written and Writes
    // although Memory keeps its old contents.
    Written.push_back(Values);
    if (NextResult != ioOk) return NextResult;
    for (std::size_t K = 0; K < Values.size(); ++K)
      Memory[Rec.Address + Rec.OffSet + static_cast<int>(K)] = Values[K];
    return ioOk;
  }
  TProtocolIOResult DoRead(const TTagRec& Rec, TArrayOfDouble& Values, bool) override {
    ++Reads;
    // On a failure Values is left as the caller passed it.
    if (NextResult != ioOk) return NextResult;
    Values = Words(Rec);
    return ioOk;
  }

 private:
  TArrayOfDouble Words(const TTagRec& Rec) {
    TArrayOfDouble Out;
    // With Address 10, OffSet 2 and Size 3 this reads 12, 13 and 14, the same addressing that
    // DoWrite uses.
    for (int K = 0; K < Rec.Size; ++K) Out.push_back(Memory[Rec.Address + Rec.OffSet + K]);
    return Out;
  }
};

// Records, in order, what a tag announces: listener calls, events and the
// deferred value.
class TEventLog : public TObject, public IHMITagInterface {
 public:
  std::vector<std::string> Log;
  // Set by Hook. ReadOk and WriteOk read through it, so those two slots must not be connected
  // without it; the other handlers do not need it.
  const TPLCTagNumber* Tag = nullptr;

  void HandleReadSuccess() override { Log.push_back("ReadSuccess"); }
  void HandleReadFailure() override { Log.push_back("ReadFailure"); }
  void HandleWriteSuccess() override { Log.push_back("WriteSuccess"); }
  void HandleWriteFailure() override { Log.push_back("WriteFailure"); }
  void HandleValueChange(TTag*) override { Log.push_back("ValueChange"); }
  void HandleTagDestroying(TTag*) override { Log.push_back("Destroying"); }

  void ReadOk(TObject*) {
    // Reads the tag while the event is running, so the entry shows the value and status the tag
    // already had when it announced the read.
    Log.push_back("OnReadOk raw=" + Num(Tag->GetValueRaw()) +
                  " status=" + std::to_string(Tag->GetLastSyncReadStatus()));
  }
  void ReadFail(TObject*) { Log.push_back("OnReadFail"); }
  void WriteOk(TObject*) { Log.push_back("OnWriteOk raw=" + Num(Tag->GetValueRaw())); }
  void WriteFail(TObject*) { Log.push_back("OnWriteFail"); }
  void First(TObject*) { Log.push_back("First"); }
  void Last(TObject*) { Log.push_back("Last"); }
  void Update(TObject*) { Log.push_back("Update"); }
  // An empty array is logged as "Async -1" rather than reading an element that is not there.
  void Async(TObject*, const TArrayOfDouble& V) { Log.push_back("Async " + Num(V.empty() ? -1 : V[0])); }

  std::string Joined() const {
    std::string Out;
    for (const std::string& S : Log) Out += (Out.empty() ? "" : ", ") + S;
    return Out;
  }

  // Six significant digits without trailing zeros: 5.0 gives "5" and 0.1234567 gives "0.123457".
  // NaN is handled apart because printf may add a sign to it.
  static std::string Num(double V) {
    if (std::isnan(V)) return "nan";
    char Buf[32];
    std::snprintf(Buf, sizeof Buf, "%g", V);
    return Buf;
  }
};

// A numeric tag with its protected event slots and counters reachable.
class TProbeTag : public TPLCTagNumber {
 public:
  using TPLCTagNumber::TPLCTagNumber;
  using TTag::AddReadErrorCount;
  using TTag::AddReadOkCount;
  using TTag::AddWriteErrorCount;
  using TTag::AddWriteOkCount;
  using TTag::SignalValueChange;

  // Every event slot reports to Log.
  void Hook(TEventLog& Log) {
    Log.Tag = this;
    // Log must outlive the tag, which still calls HandleTagDestroying on it at the end. Listener
    // and slots are separate routes, so one change can leave ValueChange as well as First and
    // Last.
    AddCallBacks(&Log);
    POnReadOk = TNotifyEvent(&Log, &TEventLog::ReadOk);
    POnReadFail = TNotifyEvent(&Log, &TEventLog::ReadFail);
    POnWriteOk = TNotifyEvent(&Log, &TEventLog::WriteOk);
    POnWriteFail = TNotifyEvent(&Log, &TEventLog::WriteFail);
    POnUpdate = TNotifyEvent(&Log, &TEventLog::Update);
    SetOnValueChangeFirst(TNotifyEvent(&Log, &TEventLog::First));
    SetOnValueChangeLast(TNotifyEvent(&Log, &TEventLog::Last));
    SetOnAsyncValueChange(TASyncValueChangeNotify(&Log, &TEventLog::Async));
  }
  bool GetModified() const { return PModified; }
};

using testsupport::ExceptionMessage;
using testsupport::PumpUntil;

// Runs whatever is pending on the main thread now.
inline void Pump() {
  // Repeats while a call returns true, so work queued by a handler during one pass can be taken up
  // by the next.
  while (platform::CheckSynchronize(0)) {
  }
}

// Fixed clocks for time stamps and for refresh times. Advance moves both,
// as time passing does; SetWallClock only the wall clock, as setting the
// system time or a daylight-saving change does.
struct TFixedClock {
  static inline TDateTime Now = 45000.5;
  static inline platform::TMonoTime Mono{std::chrono::hours(1)};
  TFixedClock() {
    // The times are static because the sources below capture nothing. Resetting them gives each
    // test the same start, and it also means only one TFixedClock should live at a time: a second
    // would reset the first, and its destructor would remove the sources for both.
    Now = 45000.5;
    Mono = platform::TMonoTime(std::chrono::hours(1));
    platform::SetDateTimeSource([] { return Now; });
    platform::SetMonotonicSource([] { return Mono; });
  }
  ~TFixedClock() {
    platform::SetDateTimeSource(nullptr);
    platform::SetMonotonicSource(nullptr);
  }
  TFixedClock(const TFixedClock&) = delete;
  TFixedClock& operator=(const TFixedClock&) = delete;
  // A TDateTime counts days, so 43200000 ms, half a day, becomes 0.5.
  static TDateTime Ms(double Milliseconds) { return Milliseconds / 86400000.0; }
  static void Advance(int Milliseconds) {
    Now += Ms(Milliseconds);
    Mono += std::chrono::milliseconds(Milliseconds);
  }
  static void SetWallClock(int Milliseconds) { Now += Ms(Milliseconds); }
};

}  // namespace tagtest
