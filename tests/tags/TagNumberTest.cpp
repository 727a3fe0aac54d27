// The numeric tag: result callback, value assignment, device requests,
// limits, scaling and the variant view.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

#include "TagTestSupport.h"
#include "platform/Exception.h"

using namespace tagtest;

namespace {

// Feeds results and assignments into a numeric tag and checks the value, counters, statuses and
// the exact order of signals. A table covers the result callback by itself; later tests go through
// a memory driver, either directly or by queued requests whose outcomes arrive when the test
// pumps. Limits and scaling sit between the caller's engineering value and the raw value, and
// variants and text are checked before any assignment. Signals are logged from the moment Hook is
// called, so each test first brings its tag to a known state.
const double NaN = std::numeric_limits<double>::quiet_NaN();
// Stamp of the starting value in the result table; T1 is the later one.
const TDateTime T0 = 1.0;
const TDateTime T1 = 2.0;

// One result delivered to a tag that holds 5, stamped T0. Signals is the complete log in order, so
// an extra or missing signal fails the row. Raw and StampAfter show what the tag holds afterwards.
struct TResultCase {
  TTagCommand Command;
  TProtocolIOResult Result;
  TArrayOfDouble Values;
  TDateTime Stamp;
  const char* Signals;
  std::uint32_t ReadsOk, ReadErrors, WritesOk, WriteErrors;
  double Raw;
  TDateTime StampAfter;
};

// Update depends on a newer stamp, the change signals on a different value: reading 5 at T1 gives
// only Update, and reading 5 at T0 gives neither. A read that succeeds without values is a
// failure. A write takes the value but keeps the stamp T0, and its OnWriteOk still sees raw 5,
// whereas OnReadOk already sees the new value. ioNullDriver takes the value without touching a
// counter.
const TResultCase ResultCases[] = {
    {tcRead,
     ioOk,
     {7},
     T1,
     "ReadSuccess, OnReadOk raw=7 status=0, First, ValueChange, Last, Update, Async 7",
     1,
     0,
     0,
     0,
     7,
     T1},
    {tcRead, ioOk, {5}, T1, "ReadSuccess, OnReadOk raw=5 status=0, Update", 1, 0, 0, 0, 5, T1},
    {tcRead, ioOk, {5}, T0, "ReadSuccess, OnReadOk raw=5 status=0", 1, 0, 0, 0, 5, T0},
    {tcRead, ioTimeOut, {}, T1, "ReadFailure, OnReadFail", 0, 1, 0, 0, 5, T0},
    {tcRead, ioOk, {}, T1, "ReadFailure, OnReadFail", 0, 1, 0, 0, 5, T0},
    {tcRead,
     ioOk,
     {NaN},
     T1,
     "ReadSuccess, OnReadOk raw=nan status=0, First, ValueChange, Last, Update, Async nan",
     1,
     0,
     0,
     0,
     NaN,
     T1},
    {tcRead, ioNullDriver, {7}, T1, "First, ValueChange, Last, Async 7", 0, 0, 0, 0, 7, T1},
    {tcScanRead,
     ioOk,
     {7},
     T1,
     "ReadSuccess, OnReadOk raw=7 status=0, First, ValueChange, Last, Update, Async 7",
     1,
     0,
     0,
     0,
     7,
     T1},
    {tcScanRead, ioCommError, {7}, T1, "ReadFailure, OnReadFail", 0, 1, 0, 0, 5, T0},
    {tcWrite,
     ioOk,
     {7},
     T1,
     "WriteSuccess, OnWriteOk raw=5, First, ValueChange, Last, Async 7",
     0,
     0,
     1,
     0,
     7,
     T0},
    {tcWrite, ioOk, {5}, T1, "WriteSuccess, OnWriteOk raw=5", 0, 0, 1, 0, 5, T0},
    {tcWrite, ioCommError, {7}, T1, "WriteFailure, OnWriteFail", 0, 0, 0, 1, 5, T0},
    {tcWrite, ioNullDriver, {7}, T1, "First, ValueChange, Last, Async 7", 0, 0, 0, 0, 7, T0},
    {tcScanWrite,
     ioOk,
     {7},
     T1,
     "WriteSuccess, OnWriteOk raw=5, First, ValueChange, Last, Async 7",
     0,
     0,
     1,
     0,
     7,
     T0},
    {tcScanWrite, ioEmptyPacket, {}, T1, "WriteFailure, OnWriteFail", 0, 0, 0, 1, 5, T0},
    {tcInternalUpdate, ioOk, {7}, T1, "First, ValueChange, Last, Async 7", 0, 0, 0, 0, 7, T1},
    {tcInternalUpdate, ioTimeOut, {}, T1, "", 0, 0, 0, 0, 5, T0},
};

// Scan commands have the asynchronous statuses and direct ones the synchronous. An internal update
// has no status of its own, so it reports ioNone like a tag that was never asked.
TProtocolIOResult StatusOf(const TPLCTagNumber& Tag, TTagCommand Command) {
  switch (Command) {
    case tcScanRead:
      return Tag.GetLastASyncReadStatus();
    case tcScanWrite:
      return Tag.GetLastASyncWriteStatus();
    case tcRead:
      return Tag.GetLastSyncReadStatus();
    case tcWrite:
      return Tag.GetLastSyncWriteStatus();
    case tcInternalUpdate:
      break;
  }
  return ioNone;
}

// Needed for the row that reads NaN, where a plain comparison would fail.
bool Same(double A, double B) { return A == B || (std::isnan(A) && std::isnan(B)); }

// A register tag bound to Driver that reads only on request.
void BindRegister(TProbeTag& Tag, TMemoryDriver& Driver, TTagType Type) {
  // With AutoRead off the tag does not join the driver's scan list, so the driver's counters show
  // only what a test asks for. Address 32 is the cell the tests look at as Memory[32].
  Tag.SetAutoRead(false);
  Tag.SetAutoWrite(false);
  Tag.SetMemAddress(32);
  Tag.SetMemReadFunction(3);
  Tag.SetMemWriteFunction(6);
  Tag.SetTagType(Type);
  Tag.SetProtocolDriver(&Driver);
}

}  // namespace

TEST(TagNumber, ResultCallbackTable) {
  for (const TResultCase& C : ResultCases) {
    SCOPED_TRACE(testing::Message() << "command " << C.Command << " result " << C.Result);
    TEventLog Events;
    TProbeTag Tag(nullptr);
    // An internal update sets the value and stamp but no counter or status, so the expected counts
    // of each row start at 0.
    Tag.HandleCommandResult({5}, T0, tcInternalUpdate, ioOk, 0);
    // Delivers the Async notice of this first value before the log is hooked; otherwise it would
    // appear at the front of every row.
    Pump();
    Tag.Hook(Events);

    Tag.HandleCommandResult(C.Values, C.Stamp, C.Command, C.Result, 0);
    // Async signals come only with the pump, which is why they stand last in the expected text.
    Pump();

    EXPECT_EQ(Events.Joined(), C.Signals);
    EXPECT_EQ(Tag.GetCommReadsOK(), C.ReadsOk);
    EXPECT_EQ(Tag.GetCommReadErrors(), C.ReadErrors);
    EXPECT_EQ(Tag.GetCommWritesOk(), C.WritesOk);
    EXPECT_EQ(Tag.GetCommWriteErrors(), C.WriteErrors);
    EXPECT_TRUE(Same(Tag.GetValueRaw(), C.Raw)) << Tag.GetValueRaw();
    EXPECT_EQ(Tag.GetValueTimestamp(), C.StampAfter);
    // Only the status of the delivered command may change. For an internal update no command
    // matches, so all four must remain ioNone.
    for (TTagCommand K : {tcScanRead, tcScanWrite, tcRead, tcWrite})
      EXPECT_EQ(StatusOf(Tag, K), K == C.Command ? C.Result : ioNone) << "status of command " << K;
  }
}

TEST(TagNumber, NumberAfterNaNIsTakenWithoutChangeSignal) {
  TEventLog Events;
  TProbeTag Tag(nullptr);
  Tag.HandleCommandResult({NaN}, T0, tcRead, ioOk, 0);
  Tag.Hook(Events);
  Tag.HandleCommandResult({4}, T1, tcRead, ioOk, 0);
  EXPECT_EQ(Tag.GetValue(), 4);
  // Update comes from the newer stamp. There is no First, ValueChange, Last, although the table
  // expects them in the opposite direction, from 5 to NaN.
  EXPECT_EQ(Events.Joined(), "ReadSuccess, OnReadOk raw=4 status=3, Update");
}

TEST(TagNumber, AssignmentWithAutoWriteOffChangesOnlyTheTag) {
  TMemoryDriver Driver;
  TEventLog Events;
  TProbeTag Tag(nullptr);
  BindRegister(Tag, Driver, pttSmallInt);
  Tag.Hook(Events);

  Tag.SetValue(40000);
  // The value passes through the 16-bit signed view even without a driver request: 40000 - 65536 =
  // -25536.
  EXPECT_EQ(Tag.GetValue(), -25536);
  EXPECT_EQ(Driver.Reads + Driver.Writes, 0);
  EXPECT_EQ(Tag.GetCommWritesOk(), 0u);
  EXPECT_EQ(Tag.GetLastASyncWriteStatus(), ioOk);
  // The assignment counts as a success in its signals and status, but not in the counter of device
  // writes. No Async is expected because nothing has pumped.
  EXPECT_EQ(Events.Joined(), "WriteSuccess, OnWriteOk raw=0, First, ValueChange, Last");

  // The default view passes the value through untouched.
  TProbeTag Plain(nullptr);
  BindRegister(Plain, Driver, pttDefault);
  Plain.SetValue(3.7);
  EXPECT_EQ(Plain.GetValue(), 3.7);

  // A value that the tag type cannot express is a failed write, and the
  // success counter does not run backwards.
  TProbeTag Wide(nullptr);
  BindRegister(Wide, Driver, pttInt64);
  // Int64 has no conversion, so encoding yields no words to store.
  Wide.SetValue(1);
  EXPECT_EQ(Wide.GetCommWritesOk(), 0u);
  EXPECT_EQ(Wide.GetCommWriteErrors(), 1u);
  EXPECT_EQ(Driver.Reads + Driver.Writes, 0);
}

TEST(TagNumber, SynchronousRequestsGoThroughTheDriver) {
  TMemoryDriver Driver;
  TProbeTag Tag(nullptr);
  BindRegister(Tag, Driver, pttSmallInt);

  Tag.Write(-100.0);
  // A negative value is stored as its 16-bit pattern: 65536 - 100.
  EXPECT_EQ(Driver.Memory[32], 65436);
  EXPECT_EQ(Tag.GetValue(), -100);
  EXPECT_EQ(Tag.GetCommWritesOk(), 1u);
  EXPECT_EQ(Tag.GetLastSyncWriteStatus(), ioOk);

  // 65534 as an unsigned word, which the smallint view reads as -2.
  Driver.Memory[32] = 0xFFFE;
  Tag.Read();
  EXPECT_EQ(Tag.GetValue(), -2);
  EXPECT_EQ(Tag.GetCommReadsOK(), 1u);
  EXPECT_EQ(Tag.GetLastSyncReadStatus(), ioOk);

  // The outcome stays set until it is changed, so it fails both the write and the read below.
  // Neither may disturb the value -2.
  Driver.NextResult = ioTimeOut;
  Tag.Write(9.0);
  EXPECT_EQ(Tag.GetValue(), -2);
  EXPECT_EQ(Tag.GetCommWriteErrors(), 1u);
  EXPECT_EQ(Tag.GetLastSyncWriteStatus(), ioTimeOut);
  Tag.Read();
  EXPECT_EQ(Tag.GetValue(), -2);
  EXPECT_EQ(Tag.GetCommReadErrors(), 1u);

  // SyncWrites sends assignments at once, AutoWrite or not.
  Driver.NextResult = ioOk;
  Tag.SetSyncWrites(true);
  Tag.SetValue(12);
  EXPECT_EQ(Driver.Memory[32], 12);
  // The second good write: the first was -100, and the one that timed out did not count.
  EXPECT_EQ(Tag.GetCommWritesOk(), 2u);
}

TEST(TagNumber, WithoutDriverReadDoesNothingAndWriteIsLocal) {
  TEventLog Events;
  TProbeTag Tag(nullptr);
  Tag.Hook(Events);
  // Without a driver a read leaves no signal at all, not even a failure.
  Tag.Read();
  EXPECT_EQ(Events.Joined(), "");
  Tag.Write(8.0);
  EXPECT_EQ(Tag.GetValue(), 8);
  // The status tells that no device was involved, and so neither write counter moves.
  EXPECT_EQ(Tag.GetLastSyncWriteStatus(), ioNullDriver);
  EXPECT_EQ(Tag.GetCommWritesOk() + Tag.GetCommWriteErrors(), 0u);
}

TEST(TagNumber, QueuedRequestsComeBackOnTheMainThread) {
  TMemoryDriver Driver;
  TProbeTag Tag(nullptr);
  BindRegister(Tag, Driver, pttDefault);
  // Turned on after binding, so the assignment below is queued instead of being applied on the
  // spot.
  Tag.SetAutoWrite(true);

  Tag.SetValue(77);
  EXPECT_EQ(Tag.GetValue(), 0);  // until the outcome arrives
  // The status leaves ioNone only when the outcome is delivered, so this waits for the callback
  // and not merely for the driver's write.
  ASSERT_TRUE(PumpUntil([&] { return Tag.GetLastASyncWriteStatus() != ioNone; }));
  EXPECT_EQ(Tag.GetLastASyncWriteStatus(), ioOk);
  EXPECT_EQ(Tag.GetValue(), 77);
  EXPECT_EQ(Driver.Memory[32], 77);
  EXPECT_EQ(Tag.GetCommWritesOk(), 1u);

  Driver.Memory[32] = 78;
  Tag.ScanRead();  // AutoRead is off: nothing is asked
  // Allows the scan read that was just ignored; the new memory value 78 can reach the tag only
  // from here on.
  Tag.SetAutoRead(true);
  Tag.ScanRead();
  ASSERT_TRUE(PumpUntil([&] { return Tag.GetLastASyncReadStatus() != ioNone; }));
  EXPECT_EQ(Tag.GetValue(), 78);
}

TEST(TagNumber, DestroyedTagGetsNoQueuedOutcome) {
  // Driver and log are declared outside the block because both are used after the tag is gone.
  TMemoryDriver Driver;
  TEventLog Events;
  {
    TProbeTag Tag(nullptr);
    BindRegister(Tag, Driver, pttDefault);
    Tag.SetAutoWrite(true);
    Tag.Hook(Events);
    // Queues more writes than are likely to finish before the block ends, so outcomes are still
    // due when the tag is destroyed.
    for (int I = 0; I < 20; ++I) Tag.SetValue(I);
  }
  // Destroying the tag does not cancel its writes: all 20 must reach the driver.
  ASSERT_TRUE(PumpUntil([&] { return Driver.Writes == 20; }));
  // Gives late outcomes a chance to arrive; one that did would put a signal after "Destroying".
  Pump();
  EXPECT_EQ(Events.Log.back(), "Destroying");
}

TEST(TagNumber, LimitsGuardTheEngineeringValue) {
  TEventLog Events;
  TProbeTag Tag(nullptr);
  Tag.Hook(Events);
  EXPECT_EQ(ExceptionMessage([&] { Tag.SetMaxValue(0); }), "The maximum value must be greater than minimum!");
  Tag.SetMaxValue(4);
  // Equal limits are refused too, here 4 against 4.
  EXPECT_EQ(ExceptionMessage([&] { Tag.SetMinValue(4); }), "The minimum value must be less than maximum!");
  Tag.SetMinValue(-4);
  // This 5 lies above the maximum and stays in the tag: enabling a limit checks later assignments,
  // not the value already held.
  Tag.SetValue(5);  // limits not enabled
  Tag.SetEnableMaxValue(true);
  Tag.SetEnableMinValue(true);
  Events.Log.clear();

  // NaN needs its own case, since it compares as neither above the maximum nor below the minimum.
  for (double Bad : {5.0, -5.0, NaN}) {
    EXPECT_EQ(ExceptionMessage([&] { Tag.SetValue(Bad); }), "Out of bounds!");
  }
  EXPECT_EQ(Events.Joined(),
            "WriteFailure, OnWriteFail, WriteFailure, OnWriteFail, WriteFailure, OnWriteFail");
  EXPECT_EQ(Tag.GetValue(), 5);
  // A refusal raises the failure signals but is no communication error, so the counter stays at 0.
  EXPECT_EQ(Tag.GetCommWriteErrors(), 0u);
  // The limit itself is an allowed value.
  Tag.SetValue(4);
  EXPECT_EQ(Tag.GetValue(), 4);

  // Stored settings may arrive in any order.
  TProbeTag Loading(nullptr);
  Loading.BeginLoading();
  // The minimum comes first, before a maximum above it is set; outside loading the pair would be
  // checked at each step.
  Loading.SetMinValue(10);
  Loading.SetMaxValue(20);
  EXPECT_EQ(Loading.GetMinValue(), 10);
  EXPECT_EQ(Loading.GetMaxValue(), 20);
}

namespace {

// Engineering value = raw / 10.
class TTenths : public TScaleProcessor {
 public:
  using TScaleProcessor::TScaleProcessor;
  double SetInGetOut(TComponent*, double Input) override { return Input / 10; }
  // Used on assignment and has to undo SetInGetOut: 7.5 is stored as 75 and read back as 7.5.
  double SetOutGetIn(TComponent*, double Output) override { return Output * 10; }
};

}  // namespace

TEST(TagNumber, ScaleProcessorSitsBetweenRawAndEngineeringValue) {
  TProbeTag Tag(nullptr);
  // On the heap so that it can be destroyed while the tag still uses it.
  auto* Scale = new TTenths(nullptr);
  Tag.SetScaleProcessor(Scale);
  Tag.SetMaxValue(10);
  Tag.SetEnableMaxValue(true);
  // 7.5 is within the maximum of 10; the raw 75 would not be.
  Tag.SetValue(7.5);  // the limit applies before scaling
  EXPECT_EQ(Tag.GetValueRaw(), 75);
  EXPECT_EQ(Tag.GetValue(), 7.5);
  // The processor has to detach itself from the tag. Afterwards the engineering value is simply
  // the raw one, 75.
  delete Scale;
  EXPECT_EQ(Tag.GetScaleProcessor(), nullptr);
  EXPECT_EQ(Tag.GetValue(), 75);

  TScaleProcessor Base(nullptr);
  // Index 7 is the highest one accepted; 8 and -1 are refused.
  Base.SetPropriedade(7, 2.5);
  EXPECT_EQ(Base.GetPropriedade(7), 2.5);
  EXPECT_EQ(ExceptionMessage([&] { Base.GetPropriedade(8); }), "Out of bounds!");
  EXPECT_EQ(ExceptionMessage([&] { Base.SetPropriedade(-1, 0); }), "Out of bounds!");
  TObject NotAnItem;
  EXPECT_EQ(ExceptionMessage([&] { Base.AddQueueItem(&NotAnItem); }), "Invalid type!");
  {
    TScaleQueueItem Item;
    auto* Owner = new TScaleProcessor(nullptr);
    // Setting the processor already puts the item in its queue, so the explicit add that follows
    // is a duplicate and the count stays 1.
    Item.SetScaleProcessor(Owner);
    Owner->AddQueueItem(&Item);  // already queued: not twice
    EXPECT_EQ(Owner->GetQueueItemCount(), 1);
    // The item outlives its processor and must not keep a pointer to it.
    delete Owner;
    EXPECT_EQ(Item.GetScaleProcessor(), nullptr);
  }
}

TEST(TagNumber, VariantAndTextViews) {
  TProbeTag Tag(nullptr);
  struct TRow {
    tags::TVariant In;
    bool Accepted;
    double Value;
  };
  // Text follows the strict number rules: blanks around it are fine, while "nan", trailing letters
  // and empty text are refused. A boolean becomes 1 or 0, and a variant without a value is not
  // accepted.
  const TRow Rows[] = {
      {tags::TVariant(2.5), true, 2.5},
      {tags::TVariant(std::int64_t{-3}), true, -3},
      {tags::TVariant(std::string(" 12.25 ")), true, 12.25},
      {tags::TVariant(true), true, 1},
      {tags::TVariant(false), true, 0},
      {tags::TVariant(std::string("12x")), false, 0},
      {tags::TVariant(std::string("nan")), false, 0},
      {tags::TVariant(std::string("")), false, 0},
      {tags::TVariant(), false, 0},
  };
  for (const TRow& R : Rows) {
    SCOPED_TRACE(testing::Message() << "variant index " << R.In.index());
    // A known value that no accepted row produces, so a refused write that changed the tag, or an
    // accepted one that did not, would show.
    Tag.SetValue(-1);
    EXPECT_EQ(Tag.AcceptsVariantValue(R.In), R.Accepted);
    if (R.Accepted) {
      Tag.WriteVariantValue(R.In);
      // Whatever type went in, the tag hands back a double; std::get throws if the variant holds
      // anything else.
      EXPECT_EQ(std::get<double>(Tag.ReadVariantValue()), R.Value);
    } else {
      EXPECT_EQ(ExceptionMessage([&] { Tag.WriteVariantValue(R.In); }), "Invalid value!");
      EXPECT_EQ(Tag.GetValue(), -1);
    }
  }

  Tag.SetValue(1234.5);
  // A blank format gives the plain number between prefix and suffix.
  EXPECT_EQ(Tag.FormatValueText("<", ">", "   "), "<1234.5>");
  EXPECT_EQ(Tag.FormatValueText("", " V", "#,##0.00"), "1,234.50 V");
  // Halves round away from zero: 1234.5 gives 1235, where rounding to even would give 1234.
  EXPECT_EQ(Tag.FormatValueText("", "", "0"), "1235");
  Tag.SetValue(-0.25);
  EXPECT_EQ(Tag.FormatValueText("", "", "0.0#"), "-0.25");
  // The same rounding on the negative side, -0.25 to -.3; "#" before the point leaves out the zero
  // that "0" would print.
  EXPECT_EQ(Tag.FormatValueText("", "", "#.#"), "-.3");
  EXPECT_EQ(Tag.ReadValueTimestamp(), Tag.GetValueTimestamp());
}

// Text beyond a double's range once wrapped to -1 on a signed register tag.
TEST(TagNumber, VariantTextOutOfRangeLeavesTheTagAsItWas) {
  TMemoryDriver Driver;
  TEventLog Events;
  TProbeTag Tag(nullptr);
  BindRegister(Tag, Driver, pttSmallInt);
  // A valid text first, so the tag holds 7 and the refused texts have something to spoil.
  Tag.WriteVariantValue(tags::TVariant(std::string("7")));
  Tag.Hook(Events);
  // Compared at the end, so the check does not depend on whether the assignment of 7 was counted.
  const std::uint32_t WritesOk = Tag.GetCommWritesOk();

  // Too large in both directions, too small to tell from 0, and a number followed by a NUL and
  // more digits.
  for (const std::string& Text : {std::string("1e400"), std::string("-1e400"), std::string("1e-400"),
                                  std::string("12\0"
                                              "34",
                                              5)}) {
    SCOPED_TRACE("text '" + Text + "'");
    const tags::TVariant In(Text);
    EXPECT_FALSE(Tag.AcceptsVariantValue(In));
    EXPECT_EQ(ExceptionMessage([&] { Tag.WriteVariantValue(In); }), "Invalid value!");
    EXPECT_EQ(Tag.GetValue(), 7);
  }
  // Unlike a value outside the limits, refused text raises no failure signal: it is turned away
  // before the assignment begins.
  EXPECT_EQ(Events.Joined(), "");
  EXPECT_EQ(Tag.GetCommWritesOk(), WritesOk);
  EXPECT_EQ(Tag.GetCommWriteErrors(), 0u);
  EXPECT_EQ(Driver.Reads + Driver.Writes, 0);
}
