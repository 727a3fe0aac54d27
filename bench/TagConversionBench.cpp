/*
 * Times the numeric tag's conversions with Google Benchmark: decoding, encoding, and the full
 * delivery of a scanned value. Each benchmark binds a fresh tag to a stub driver before its loop,
 * so the setup is not timed. The driver is declared before the tag and therefore outlives it.
 */
#include <benchmark/benchmark.h>

#include "platform/MainThread.h"
#include "protocol/ProtocolDriver.h"
#include "tags/PLCTagNumber.h"

namespace {

// Registers only; answers nothing (the tags here never ask).
class TRegisterDriver : public TProtocolDriver {
 public:
  TRegisterDriver() : TProtocolDriver(nullptr) {}
  // Called here because the overrides below are still in force; in the base destructor they no
  // longer would be.
  ~TRegisterDriver() override { BeforeDestruction(); }
  std::uint8_t SizeOfTag(TTag*, bool, TProtocolTagType& Type) override {
    Type = ptWord;
    // Each protocol value counts as a 16-bit word, so a 32-bit integer takes two and a double
    // four.
    return 16;
  }

 protected:
  void DoScanRead(TObject*, std::int32_t& NeedSleep) override { NeedSleep = 1000; }
  void DoGetValue(const TTagRec&, TScanReadRec&) override {}
  TProtocolIOResult DoWrite(const TTagRec&, const TArrayOfDouble&, bool) override { return ioOk; }
  TProtocolIOResult DoRead(const TTagRec&, TArrayOfDouble&, bool) override { return ioOk; }
};

void Bind(TPLCTagNumber& Tag, TRegisterDriver& Driver, TTagType Type) {
  Tag.SetAutoRead(false);
  Tag.SetAutoWrite(false);
  Tag.SetMemReadFunction(3);
  Tag.SetProtocolDriver(&Driver);
  Tag.SetTagType(Type);
  Tag.SetSwapWords(true);
}

void BM_DecodeLongIntSwapped(benchmark::State& State) {
  TRegisterDriver Driver;
  TPLCTagNumber Tag(nullptr);
  Bind(Tag, Driver, pttLongInt);
  const TArrayOfDouble Words{0x1234, 0x5678};
  // DoNotOptimize keeps the result in use, or the optimizer could drop the work being timed.
  for (auto _ : State) benchmark::DoNotOptimize(Tag.DecodeProtocolValues(Words, 0));
}
BENCHMARK(BM_DecodeLongIntSwapped);

void BM_EncodeDoubleSwapped(benchmark::State& State) {
  TRegisterDriver Driver;
  TPLCTagNumber Tag(nullptr);
  Bind(Tag, Driver, pttDouble);
  const TArrayOfDouble Values{1.0};
  for (auto _ : State) benchmark::DoNotOptimize(Tag.EncodeTagValues(Values, 0));
}
BENCHMARK(BM_EncodeDoubleSwapped);

// One scanned value that changes: decode, counters, signals and the deferred
// copy, delivered on the main thread.
void BM_DeliverChangedScanValue(benchmark::State& State) {
  TRegisterDriver Driver;
  TPLCTagNumber Tag(nullptr);
  Bind(Tag, Driver, pttSmallInt);
  TArrayOfDouble Words{0};
  double Stamp = 45000.0;
  for (auto _ : State) {
    // Alternates 1, 0, 1, so each delivery differs from the one before.
    Words[0] = Words[0] == 0 ? 1 : 0;
    // Doubles near 45000 lie about 7e-12 apart, so a step of 1e-8 does move the stamp.
    Stamp += 1e-8;
    Tag.HandleCommandResult(Words, Stamp, tcScanRead, ioOk, 0);
    // Drains what the delivery posted, so that its cost is timed and nothing piles up between
    // passes.
    while (platform::CheckSynchronize(0)) {
    }
  }
}
BENCHMARK(BM_DeliverChangedScanValue);

}  // namespace

BENCHMARK_MAIN();
