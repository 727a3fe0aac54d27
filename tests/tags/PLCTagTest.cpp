// Binding, registration rules, request records, loading, statistics and the
// tag manager.
#include <gtest/gtest.h>

#include "TagTestSupport.h"
#include "platform/Exception.h"
#include "tags/TagMananger.h"

using namespace tagtest;

// Checks what a tag tells its driver and when, using a memory driver that records joins, leaves
// and addresses. A tag that reads automatically is on the driver's scan list and must leave and
// rejoin when its request changes; other tags are bound without being listed. Further tests cover
// settings held back during loading, unique identities, the manager's list and the refresh times.
// The time tests replace the clock with a fixed one, so every expected figure is exact.
TEST(PLCTag, RequestRecordCountsProtocolWords) {
  struct TRow {
    TTagType Type;
    std::int32_t Count, OffSet;
    std::int32_t Size, WordOffset;
  };
  // OffSet counts tag values and WordOffset protocol words; a count of 0 asks for the whole tag.
  // Two bytes share a register, so byte 3 lies in register 1, while bytes 1 and 2 straddle
  // registers 0 and 1 and need size 2 from word 0. The second double starts at word 1 * 4 = 4.
  const TRow Rows[] = {
      {pttByte, 0, 0, 1, 0},     {pttByte, 1, 3, 1, 1},    {pttByte, 2, 1, 2, 0},   {pttDefault, 0, 0, 1, 0},
      {pttSmallInt, 0, 0, 1, 0}, {pttLongInt, 0, 0, 2, 0}, {pttDouble, 1, 1, 4, 4},
  };
  TMemoryDriver Driver;
  for (const TRow& R : Rows) {
    SCOPED_TRACE(testing::Message() << "type " << R.Type << " count " << R.Count << " offset " << R.OffSet);
    TProbeTag Tag(nullptr);
    Tag.SetAutoRead(false);
    Tag.SetPLCStation(247);
    Tag.SetMemAddress(32);
    Tag.SetMemReadFunction(3);
    Tag.SetMemWriteFunction(6);
    Tag.SetTagType(R.Type);
    Tag.SetProtocolDriver(&Driver);
    TTagRec Rec;
    Tag.FillTagRec(Rec, R.Count, R.OffSet);
    EXPECT_EQ(Rec.Size, R.Size);
    EXPECT_EQ(Rec.OffSet, R.WordOffset);
    // The offset in tag values travels along unchanged beside the one in words.
    EXPECT_EQ(Rec.RealOffset, R.OffSet);
    EXPECT_EQ(Rec.Station, 247);
    EXPECT_EQ(Rec.Address, 32);
    EXPECT_EQ(Rec.ReadFunction, 3);
    EXPECT_EQ(Rec.WriteFunction, 6);
    // Not set above: this is the default interval, which the refresh tests below count from.
    EXPECT_EQ(Rec.UpdateTime, 1000);
    EXPECT_TRUE(Tag.OwnsCallBack(Rec.CallBack));
  }
  // A record can be filled without a driver, and its callback belongs to the tag that filled it,
  // not to another tag of the same class.
  TProbeTag A(nullptr), B(nullptr);
  TTagRec Rec;
  A.FillTagRec(Rec, 0, 0);
  EXPECT_FALSE(B.OwnsCallBack(Rec.CallBack));
}

TEST(PLCTag, AddressChangesReRegisterOnlyWhileReadingAutomatically) {
  TMemoryDriver Driver;
  TProbeTag Tag(nullptr);
  Tag.SetMemReadFunction(3);
  Tag.SetProtocolDriver(&Driver);  // AutoRead is on by default
  ASSERT_TRUE(Driver.IsMyTag(&Tag));
  EXPECT_TRUE(Tag.GetValidTag());
  EXPECT_EQ(Driver.Adds, 1);

  Tag.SetMemAddress(0);  // unchanged: nothing happens
  EXPECT_EQ(Driver.Adds, 1);
  EXPECT_EQ(Driver.Dels, 0);

  // Each change leaves and rejoins, so the driver sees the new address.
  Tag.SetMemAddress(10);
  Tag.SetPLCStation(2);
  Tag.SetUpdateTime(500);
  Tag.SetTagType(pttSmallInt);
  // One add from binding plus one for each of the four changes; the bind has no matching delete.
  EXPECT_EQ(Driver.Adds, 5);
  EXPECT_EQ(Driver.Dels, 4);
  EXPECT_EQ(Driver.AddedAddresses.back(), 10);
  EXPECT_TRUE(Driver.IsMyTag(&Tag));

  Tag.SetAutoRead(false);
  EXPECT_FALSE(Driver.IsMyTag(&Tag));
  EXPECT_FALSE(Tag.GetValidTag());
  // Taken after the tag has left the list, so the changes below must add nothing to either count.
  const int Adds = Driver.Adds, Dels = Driver.Dels;
  Tag.SetMemAddress(11);
  Tag.SetPLCRack(1);
  Tag.SetUpdateTime(200);
  Tag.SetTagType(pttWord);
  EXPECT_EQ(Driver.Adds, Adds);
  EXPECT_EQ(Driver.Dels, Dels);

  Tag.SetAutoRead(true);
  EXPECT_TRUE(Driver.IsMyTag(&Tag));
  // Rejoining uses the address set while the tag was off the list.
  EXPECT_EQ(Driver.AddedAddresses.back(), 11);

  // A refused interval leaves the earlier one in force.
  EXPECT_EQ(ExceptionMessage([&] { Tag.SetUpdateTime(0); }), "Out of bounds!");
  EXPECT_EQ(Tag.GetUpdateTime(), 200);
}

TEST(PLCTag, UnbindingAndDriverDestructionLeaveNoDanglingDriver) {
  TProbeTag Scanned(nullptr), Explicit(nullptr);
  // Bound but not on the driver's list, so a driver that looked only at its scanned tags would
  // leave this pointer behind.
  Explicit.SetAutoRead(false);
  {
    TMemoryDriver Driver;
    Scanned.SetProtocolDriver(&Driver);
    Explicit.SetProtocolDriver(&Driver);
    ASSERT_TRUE(Driver.IsMyTag(&Scanned));
  }
  EXPECT_EQ(Scanned.GetProtocolDriver(), nullptr);
  EXPECT_EQ(Explicit.GetProtocolDriver(), nullptr);
  // The going driver unbound the scanned tag itself, taking it off its list.
  EXPECT_FALSE(Scanned.GetValidTag());
  Explicit.Read();  // nothing bound: nothing happens
  EXPECT_EQ(Explicit.GetCommReadErrors(), 0u);

  TMemoryDriver A, B;
  Scanned.SetProtocolDriver(&A);
  // Binding to another driver has to take the tag off the first one's list as well.
  Scanned.SetProtocolDriver(&B);
  EXPECT_FALSE(A.IsMyTag(&Scanned));
  EXPECT_TRUE(B.IsMyTag(&Scanned));
  Scanned.RemoveDriver();
  EXPECT_FALSE(B.IsMyTag(&Scanned));
  EXPECT_EQ(Scanned.GetProtocolDriver(), nullptr);
}

TEST(PLCTag, StoredSettingsApplyWhenLoadingEnds) {
  TMemoryDriver Driver;
  TProbeTag Tag(nullptr);
  const std::string Stored = "{0B6C1877-05FC-4031-AC1C-822D396A768E}";
  Tag.SetTagGUID(Stored);  // outside reading: ignored
  EXPECT_NE(Tag.GetTagGUID(), Stored);

  // From here settings are only stored. Both EndReading and Loaded follow before the checks, and
  // the tag joins the driver's list with its final type and function.
  Tag.BeginLoading();
  Tag.SetProtocolDriver(&Driver);
  Tag.SetMemReadFunction(3);
  Tag.SetTagType(pttLongInt);
  Tag.SetTagGUID(Stored);
  EXPECT_EQ(Tag.GetProtocolDriver(), nullptr);  // remembered only
  EXPECT_EQ(Driver.Adds, 0);
  Tag.EndReading();
  Tag.Loaded();

  EXPECT_EQ(Tag.GetProtocolDriver(), &Driver);
  EXPECT_TRUE(Driver.IsMyTag(&Tag));
  // A longint takes two registers, so the stored type is in force too.
  EXPECT_EQ(Tag.GetTagSizeOnProtocol(), 2);
  EXPECT_EQ(Tag.GetTagGUID(), Stored);
  EXPECT_TRUE(TTagMananger::Global().IsRegistered(&Tag));
}

TEST(PLCTag, DuplicateStoredIdentityIsRenewedForTheLaterTag) {
  const std::string Stored = "{5CC728FD-B75F-475E-BDE7-07A862B6B2B6}";
  auto Load = [&](TProbeTag& Tag) {
    Tag.BeginLoading();
    Tag.SetTagGUID(Stored);
    Tag.EndReading();
    Tag.Loaded();
  };
  TProbeTag First(nullptr), Second(nullptr);
  Load(First);
  // First is still alive and holds the identity, so Second has to give way.
  Load(Second);
  EXPECT_EQ(First.GetTagGUID(), Stored);
  EXPECT_NE(Second.GetTagGUID(), Stored);
  // 32 hexadecimal digits, 4 hyphens and 2 braces: the replacement has the same form as the stored
  // one.
  EXPECT_EQ(Second.GetTagGUID().size(), 38u);
  EXPECT_TRUE(TTagMananger::Global().IsRegistered(&Second));
}

TEST(PLCTag, TagManagerKeepsTheOthersAndRefusesToGoWhileInUse) {
  TTagMananger* Manager = new TTagMananger;
  TProbeTag A(nullptr), B(nullptr), C(nullptr);
  Manager->AddTag(&A);
  Manager->AddTag(&B);
  Manager->AddTag(&C);
  Manager->AddTag(&A);  // already in: nothing
  // One removal is enough although A was added twice. Had the second add been stored, the count
  // below would be 3.
  Manager->RemoveTag(&A);
  EXPECT_EQ(Manager->GetCount(), 2);
  EXPECT_TRUE(Manager->IsRegistered(&B));
  EXPECT_TRUE(Manager->IsRegistered(&C));
  // The destructor throws while B and C are listed. The object's lifetime is over even so, which
  // is why the rest of the test makes a new manager.
  EXPECT_EQ(ExceptionMessage([&] { delete Manager; }),
            "The tag manager cannot be destroyed while it's in use!");

  TTagMananger* Empty = new TTagMananger;
  Empty->AddTag(&A);
  Empty->RemoveTag(&A);
  delete Empty;
}

TEST(PLCTag, TimesToRefreshAndAverageUpdateRate) {
  // Holds the current time still while the results below carry stamps around it.
  TFixedClock Clock;
  const TDateTime T = TFixedClock::Now;
  TProbeTag Tag(nullptr);
  Tag.SetAutoRead(false);
  EXPECT_EQ(Tag.GetAvgUpdateRate(), -1.0);

  Tag.HandleCommandResult({1}, T - TFixedClock::Ms(300), tcScanRead, ioOk, 0);  // first: not measured
  // The value is 300 ms old, so 1000 - 300 remain. The next scan counts from the handover instead
  // of the stamp, hence the full 1000 below.
  EXPECT_EQ(Tag.MillisecondsToValueRefresh(), 700);
  EXPECT_EQ(Tag.MillisecondsToNextScan(), 1000);  // scanned just now
  EXPECT_EQ(Tag.GetAvgUpdateRate(), -1.0);

  Tag.HandleCommandResult({2}, T - TFixedClock::Ms(200), tcScanRead, ioOk, 0);
  // The first interval between two stamps: from 300 ms ago to 200 ms ago.
  EXPECT_EQ(Tag.GetAvgUpdateRate(), 100.0);
  Tag.HandleCommandResult({3}, T - TFixedClock::Ms(200), tcScanRead, ioOk, 0);  // same stamp
  Tag.HandleCommandResult({}, T, tcScanRead, ioTimeOut, 0);                     // failed
  Tag.HandleCommandResult({4}, T + TFixedClock::Ms(100), tcRead, ioOk, 0);      // not a scan
  EXPECT_EQ(Tag.GetAvgUpdateRate(), 100.0);
  // The interval is 200, from T + 100 to T + 300: the plain read above added no sample of its own
  // but did move the stamp that the next scan is measured from.
  Tag.HandleCommandResult({5}, T + TFixedClock::Ms(300), tcScanRead, ioOk, 0);
  EXPECT_EQ(Tag.GetAvgUpdateRate(), 150.0);          // (100 + 200) / 2
  EXPECT_EQ(Tag.MillisecondsToValueRefresh(), 700);  // |now - stamp| counts
}

// Setting the wall clock an hour either way (by hand, or a daylight-saving
// change) neither makes a tag due nor holds it back an hour.
TEST(PLCTag, WallClockChangesMoveNoRefreshTime) {
  for (const int Jump : {3600000, -3600000}) {
    SCOPED_TRACE(Jump);
    // A new clock for each direction, so the first jump does not carry into the second.
    TFixedClock Clock;
    TProbeTag Tag(nullptr);
    Tag.SetAutoRead(false);
    const TDateTime Stamp = TFixedClock::Now;
    Tag.HandleCommandResult({1}, Stamp, tcScanRead, ioOk, 0);
    TFixedClock::Advance(400);
    TFixedClock::SetWallClock(Jump);
    // Only the 400 ms of Advance count: 1000 - 400.
    EXPECT_EQ(Tag.MillisecondsToValueRefresh(), 600);
    EXPECT_EQ(Tag.MillisecondsToNextScan(), 600);

    // The same stamp again (a block not read since) keeps its age.
    Tag.HandleCommandResult({1}, Stamp, tcScanRead, ioOk, 0);
    EXPECT_EQ(Tag.MillisecondsToValueRefresh(), 600);
    // Handing over an old block restarts the scan interval but not the age of the value.
    EXPECT_EQ(Tag.MillisecondsToNextScan(), 1000);
    TFixedClock::Advance(600);
    // The qualified name picks TPLCTag's own version, which looks at the age alone: 400 + 600 ms
    // have used up the interval. The unqualified call below gives the 400 ms left to the next
    // scan, as it does once the value is stale; while the value was fresh it gave 600, not the
    // scan's 1000.
    EXPECT_EQ(Tag.TPLCTag::MillisecondsToValueRefresh(), 0);
    EXPECT_EQ(Tag.MillisecondsToNextScan(), 400);
    // Stale, and handed over 600 ms ago: the scan hands it over again one
    // update interval after that, not on every pass.
    EXPECT_EQ(Tag.MillisecondsToValueRefresh(), 400);

    // A value stamped after the change ages from then.
    Tag.HandleCommandResult({2}, TFixedClock::Now, tcScanRead, ioOk, 0);
    EXPECT_EQ(Tag.MillisecondsToValueRefresh(), 1000);
    EXPECT_EQ(Tag.GetValueTimestamp(), TFixedClock::Now);
  }
}
