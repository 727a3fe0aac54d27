/*
 * Checks how registered addresses are grouped into blocks, and how values, faults, time stamps and
 * refresh deadlines live on in those blocks. Tests register addresses with AddAddress, which
 * builds M.Blocks, then store with SetValues or SetFault and look at the blocks directly or
 * through GetValues and NeedRefresh. Time comes from two fake clocks at namespace scope, which the
 * fixture resets before each test and which move only when a test moves them. A change to the set
 * of addresses or to a grouping limit replaces the blocks, so pointers and references into
 * M.Blocks hold only until the next such call.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/Exception.h"
#include "protocol/PLCMemoryManager.h"
#include "protocol/RegisterRange.h"

namespace {

using TSpan = std::pair<std::int32_t, std::int32_t>;

// TDateTime counts in days, so milliseconds are divided by this before they are added: 500 ms is
// 500 / 86400000 of a day.
constexpr double MsPerDay = 86400000.0;
TDateTime FakeNow = 45000.0;
platform::TMonoTime FakeMono;
TDateTime FakeClock() { return FakeNow; }
platform::TMonoTime FakeMonoClock() { return FakeMono; }
// Moves both clocks together, as real elapsed time does. The monotonic step is rounded to whole
// microseconds, so 999 ms becomes exactly 999000 and the tests on the edge of a period don't
// depend on floating-point error.
void Advance(double Ms) {
  FakeNow += Ms / MsPerDay;
  FakeMono += std::chrono::microseconds(std::llround(Ms * 1000));
}
// Sets the wall clock only, as an operator or a daylight-saving change does.
void SetWallClock(double Ms) { FakeNow += Ms / MsPerDay; }

// Pins both clocks so that time stamps and refresh decisions are exact.
class MemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeNow = 45000.0;
    FakeMono = platform::TMonoTime(std::chrono::hours(1));
    platform::SetDateTimeSource(&FakeClock);
    platform::SetMonotonicSource(&FakeMonoClock);
  }
  void TearDown() override {
    platform::SetDateTimeSource(nullptr);
    platform::SetMonotonicSource(nullptr);
  }

  // Both ends are inclusive, and the spans keep the order of M.Blocks, so comparing the result
  // also checks that blocks stand in ascending address order.
  static std::vector<TSpan> Spans(const TPLCMemoryManager& M) {
    std::vector<TSpan> R;
    for (const auto& B : M.Blocks) R.emplace_back(B->GetAddressStart(), B->GetAddressEnd());
    return R;
  }
  // Registers one address per call, in the order given, so unsorted input such as {4, 1, 2} tests
  // that grouping doesn't depend on the order of registration.
  static void AddEach(TPLCMemoryManager& M, const std::vector<std::uint32_t>& Addresses,
                      std::uint32_t Scan = 1000) {
    for (auto A : Addresses) M.AddAddress(A, 1, 1, Scan);
  }
};

// A MaxBlockItems of 0 means no limit: the first case puts 21 used addresses into one block with
// it.
struct TGroupingCase {
  const char* Name;
  std::int32_t MaxHole;
  std::int32_t MaxBlockItems;
  std::vector<std::uint32_t> Addresses;
  std::vector<TSpan> Expected;
};

// The last address is From + (Count - 1) * Step: Every(8, 2, 21) runs 8, 10 and so on to 48.
std::vector<std::uint32_t> Every(std::uint32_t From, std::uint32_t Step, std::uint32_t Count) {
  std::vector<std::uint32_t> R;
  for (std::uint32_t I = 0; I < Count; ++I) R.push_back(From + I * Step);
  return R;
}

std::vector<std::uint32_t> Concat(std::vector<std::uint32_t> A, const std::vector<std::uint32_t>& B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

}  // namespace

TEST_F(MemoryTest, GroupsAddressesByHoleAndItemLimit) {
  // A hole is the number of unused addresses between two used ones. From 1 to 7 there are five (2
  // to 6), which MaxHole 5 still bridges; from 1 to 8 there are six, which splits.
  const TGroupingCase Cases[] = {
      {"device map with hole 10",
       10,
       0,
       Concat(Every(8, 2, 21), {224, 254}),
       {{8, 48}, {224, 224}, {254, 254}}},
      {"hole 0 splits at a gap", 0, 0, {1, 2, 4}, {{1, 2}, {4, 4}}},
      {"hole 1 bridges one gap", 1, 0, {4, 1, 2}, {{1, 4}}},
      {"gap of exactly MaxHole joins", 5, 0, {1, 7}, {{1, 7}}},
      {"gap of MaxHole + 1 splits", 5, 0, {1, 8}, {{1, 1}, {8, 8}}},
      {"items 2", 5, 2, {1, 2, 3}, {{1, 2}, {3, 3}}},
      {"items 1 with a single address", 5, 1, {5}, {{5, 5}}},
      // The item limit counts used addresses, not the span.
      {"125 items with holes of 10", 10, 125, Every(0, 11, 126), {{0, 124 * 11}, {125 * 11, 125 * 11}}},
      {"nothing registered", 5, 0, {}, {}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TPLCMemoryManager M;
    M.SetMaxHole(C.MaxHole);
    M.SetMaxBlockItems(C.MaxBlockItems);
    AddEach(M, C.Addresses);
    EXPECT_EQ(Spans(M), C.Expected);
    std::int32_t Sum = 0;
    for (const auto& B : M.Blocks) {
      // Each block has one value per address of its span, holes included, all zero until something
      // is stored.
      EXPECT_EQ(B->FValues, TArrayOfDouble(static_cast<std::size_t>(B->GetSize()), 0.0));
      EXPECT_EQ(B->GetScanTime(), 1000u);
      EXPECT_EQ(B->GetLastUpdate(), FakeNow);
      Sum += B->GetSize();
    }
    // The manager's size counts hole addresses too: {4, 1, 2} with hole 1 gives 4, though only
    // three addresses are registered.
    EXPECT_EQ(M.GetSize(), Sum);
  }
}

TEST_F(MemoryTest, SettersRegroupOnlyOnChange) {
  TPLCMemoryManager M;
  EXPECT_EQ(M.GetMaxHole(), 5);
  EXPECT_EQ(M.GetMaxBlockItems(), 0);
  M.SetMaxHole(0);
  AddEach(M, {1, 2, 4});
  // The block's identity stands for "no regrouping": setting the same limit again must leave this
  // very object in place.
  const TRegisterRange* First = M.Blocks[0].get();
  M.SetMaxHole(0);
  EXPECT_EQ(M.Blocks[0].get(), First);
  M.SetMaxHole(1);
  EXPECT_EQ(Spans(M), (std::vector<TSpan>{{1, 4}}));
  // The item limit also cuts between neighbours: 1 and 2 have no hole between them, yet a limit of
  // 1 parts them.
  M.SetMaxBlockItems(1);
  EXPECT_EQ(Spans(M), (std::vector<TSpan>{{1, 1}, {2, 2}, {4, 4}}));
}

TEST_F(MemoryTest, RegistrationsAreCountedAndRangesExpand) {
  TPLCMemoryManager M;
  M.AddAddress(5, 1, 1, 1000);
  M.AddAddress(5, 1, 1, 1000);
  ASSERT_EQ(M.GetAddresses().size(), 1u);
  EXPECT_EQ(M.GetAddresses()[0].Count, 2);
  // The first removal only lowers the count from 2 to 1; the address leaves its block when the
  // count reaches 0.
  M.RemoveAddress(5, 1, 1);
  EXPECT_EQ(Spans(M), (std::vector<TSpan>{{5, 5}}));
  M.RemoveAddress(5, 1, 1);
  EXPECT_TRUE(M.Blocks.empty());
  M.RemoveAddress(5, 1, 1);  // not registered: ignored
  EXPECT_TRUE(M.GetAddresses().empty());

  // Size x RegSize addresses from Address on.
  M.AddAddress(100, 3, 2, 1000);
  EXPECT_EQ(Spans(M), (std::vector<TSpan>{{100, 105}}));
  // The range removed needn't match one that was added. Of 100 to 105 it takes out two addresses,
  // and the hole of 2 is within the default MaxHole of 5, so the block stays whole.
  M.RemoveAddress(102, 2, 1);
  EXPECT_EQ(M.GetAddresses().size(), 4u);
  EXPECT_EQ(Spans(M), (std::vector<TSpan>{{100, 105}}));  // 102, 103 are now a hole
}

TEST_F(MemoryTest, SmallestScanPeriodSticksAndReachesTheBlockAtTheNextRegrouping) {
  TPLCMemoryManager M;
  M.AddAddress(7, 1, 1, 1000);
  M.AddAddress(7, 1, 1, 200);
  EXPECT_EQ(M.GetAddresses()[0].MinScan, 200u);
  EXPECT_EQ(M.Blocks[0]->GetScanTime(), 1000u);  // same set of addresses: no regrouping
  // A new address changes the set and forces a regrouping; the block then takes the smallest
  // period among its addresses, min(200, 5000) = 200.
  M.AddAddress(8, 1, 1, 5000);
  EXPECT_EQ(M.Blocks[0]->GetScanTime(), 200u);
  // Address 7 was registered twice, so it stays with a count of 1. Removal takes no period, and
  // MinScan isn't raised again.
  M.RemoveAddress(7, 1, 1);  // the 200 ms registration goes, the period stays
  M.RemoveAddress(8, 1, 1);
  EXPECT_EQ(M.GetAddresses()[0].MinScan, 200u);
  EXPECT_EQ(M.Blocks[0]->GetScanTime(), 200u);
}

TEST_F(MemoryTest, BadRangesRaiseAndChangeNothing) {
  struct TCase {
    std::uint32_t Address, Size, RegSize;
    const char* Message;
  };
  // Addresses must fit a signed 32-bit number. 0x7FFFFFFF with size 2 would end at 0x80000000, and
  // 0xFFFFFFF0 with size 32 would end at 0x0F after wrapping in 32 bits.
  const TCase Cases[] = {
      {10, 0, 1, "The size must be at least 1!"},
      {10, 1, 0, "The size must be at least 1!"},
      {0x7FFFFFFFu, 2, 1, "Out of bounds!"},
      {0xFFFFFFF0u, 32, 1, "Out of bounds!"},  // would wrap around to low addresses
  };
  TPLCMemoryManager M;
  M.AddAddress(10, 1, 1, 1000);
  const TRegisterRange* Block = M.Blocks[0].get();
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Address);
    try {
      M.AddAddress(C.Address, C.Size, C.RegSize, 1000);
      ADD_FAILURE() << "AddAddress did not raise";
    } catch (const Exception& E) {
      EXPECT_STREQ(E.what(), C.Message);
    }
    // Removal raises only for a zero size; a range out of bounds is ignored without an exception.
    if (C.Size == 0 || C.RegSize == 0) {
      try {
        M.RemoveAddress(C.Address, C.Size, C.RegSize);
        ADD_FAILURE() << "RemoveAddress did not raise";
      } catch (const Exception& E) {
        EXPECT_STREQ(E.what(), C.Message);
      }
    } else {
      M.RemoveAddress(C.Address, C.Size, C.RegSize);  // nothing of it can be registered
    }
    ASSERT_EQ(M.Blocks.size(), 1u);
    // The same block and a count still at 1 show that the range was refused before anything was
    // registered or regrouped.
    EXPECT_EQ(M.Blocks[0].get(), Block);
    EXPECT_EQ(M.GetAddresses()[0].Count, 1);
  }
  M.AddAddress(0x7FFFFFFFu, 1, 1, 1000);  // the last address itself is fine
  EXPECT_EQ(M.Blocks.back()->GetAddressEnd(), 0x7FFFFFFF);
}

TEST_F(MemoryTest, RegroupingCarriesUsedValuesAndTheOlderTimeStamp) {
  TPLCMemoryManager M;
  M.SetMaxHole(0);
  AddEach(M, {1, 2, 4, 6});
  ASSERT_EQ(Spans(M), (std::vector<TSpan>{{1, 2}, {4, 4}, {6, 6}}));
  const TDateTime Older = FakeNow;
  // Blocks [1..2] and [6..6] keep the stamp Older while [4..4] gets one 500 ms later, so the
  // merged block has two different stamps to choose from.
  ASSERT_EQ(M.SetValues(1, 2, 1, {11, 12}, ioOk), 0);
  Advance(500);
  ASSERT_EQ(M.SetValues(4, 1, 1, {14}, ioOk), 0);
  M.SetFault(4, 1, 1, ioTimeOut);
  Advance(500);

  M.SetMaxHole(1);
  ASSERT_EQ(Spans(M), (std::vector<TSpan>{{1, 6}}));
  const TRegisterRange& B = *M.Blocks[0];
  // Values move by address, to index address - 1 here: 14 from address 4 lands at index 3.
  // Addresses 3 and 5 are holes and 6 was never stored, so they are 0. Counters and LastError
  // start afresh, even though [4..4] had a fault.
  EXPECT_EQ(B.FValues, (TArrayOfDouble{11, 12, 0, 14, 0, 0}));
  EXPECT_EQ(B.GetLastUpdate(), Older);
  EXPECT_EQ(B.GetReadSuccess(), 0u);
  EXPECT_EQ(B.GetReadFaults(), 0u);
  EXPECT_EQ(B.LastError, ioNone);

  // Hole values and addresses that left are not carried.
  ASSERT_EQ(M.SetValues(1, 6, 1, {21, 22, 23, 24, 25, 26}, ioOk), 0);
  // Without 2 the hole 2 to 3 exceeds MaxHole 1, so the block splits and 22 is lost. Adding 2 back
  // joins the blocks again with 0 there, while 23 and 25 were dropped as hole values.
  M.RemoveAddress(2, 1, 1);
  M.AddAddress(2, 1, 1, 1000);
  EXPECT_EQ(M.Blocks[0]->FValues, (TArrayOfDouble{21, 0, 0, 24, 0, 26}));
}

TEST_F(MemoryTest, NewBlocksWithoutHistoryStartNow) {
  TPLCMemoryManager M;
  M.AddAddress(1, 1, 1, 1000);
  Advance(2000);
  ASSERT_TRUE(M.Blocks[0]->NeedRefresh());
  M.AddAddress(100, 1, 1, 1000);
  ASSERT_EQ(M.Blocks.size(), 2u);
  // If regrouping reset this stamp, each new registration would put off reads that are already
  // due.
  EXPECT_TRUE(M.Blocks[0]->NeedRefresh());   // inherited the older stamp
  EXPECT_FALSE(M.Blocks[1]->NeedRefresh());  // first scan due one period after regrouping
  EXPECT_EQ(M.Blocks[1]->GetLastUpdate(), FakeNow);
}

TEST_F(MemoryTest, SetValuesAcrossTwoBlocks) {
  TPLCMemoryManager M;
  M.SetMaxBlockItems(11);
  M.AddAddress(0, 21, 1, 1000);
  ASSERT_EQ(Spans(M), (std::vector<TSpan>{{0, 10}, {11, 20}}));
  Advance(100);

  // The four values split at the block border: 9 and 10 go to the end of the first block, 11 and
  // 12 to indexes 0 and 1 of the second. Each block counts one success per call, not per value.
  EXPECT_EQ(M.SetValues(9, 4, 1, {9, 10, 11, 12}, ioOk), 0);
  const TRegisterRange& A = *M.Blocks[0];
  const TRegisterRange& B = *M.Blocks[1];
  EXPECT_EQ(A.FValues[9], 9);
  EXPECT_EQ(A.FValues[10], 10);
  EXPECT_EQ(B.FValues[0], 11);
  EXPECT_EQ(B.FValues[1], 12);
  EXPECT_EQ(A.GetReadSuccess(), 1u);
  EXPECT_EQ(B.GetReadSuccess(), 1u);
  EXPECT_EQ(A.GetLastUpdate(), FakeNow);
  EXPECT_EQ(B.LastError, ioOk);

  TArrayOfDouble Out(4, -1);
  TProtocolIOResult Result = ioNone;
  TDateTime Stamp = 0;
  EXPECT_EQ(M.GetValues(9, 4, 1, Out, Result, Stamp), 0);
  EXPECT_EQ(Out, (TArrayOfDouble{9, 10, 11, 12}));
  EXPECT_EQ(Result, ioOk);
  EXPECT_EQ(Stamp, FakeNow);
}

TEST_F(MemoryTest, ValuesOutsideEveryBlockAnswerMinusOneAndAreLeftAlone) {
  TPLCMemoryManager M;
  AddEach(M, {10, 12});  // one block [10..12] with a hole at 11
  const TDateTime Created = FakeNow;
  Advance(100);

  // 8 and 9 lie before the block: stored where possible, -1.
  EXPECT_EQ(M.SetValues(8, 5, 1, {8, 9, 10, 11, 12}, ioPartialOk), -1);
  EXPECT_EQ(M.Blocks[0]->FValues, (TArrayOfDouble{10, 11, 12}));
  EXPECT_EQ(M.Blocks[0]->GetReadSuccess(), 1u);
  EXPECT_EQ(M.SetValues(50, 1, 1, {1}, ioOk), -1);
  EXPECT_EQ(M.Blocks[0]->GetReadSuccess(), 1u);

  // A hole address reads back what a block read put there; 13 is in no block.
  TArrayOfDouble Out{-1, -1, -1};
  TProtocolIOResult Result = ioNone;
  TDateTime Stamp = 0;
  EXPECT_EQ(M.GetValues(11, 3, 1, Out, Result, Stamp), -1);
  EXPECT_EQ(Out, (TArrayOfDouble{11, 12, -1}));
  EXPECT_EQ(Result, ioPartialOk);
  EXPECT_NE(Stamp, Created);

  Out.assign(2, -1);
  Result = ioNone;
  Stamp = 0;
  // With no block touched, the outputs keep what the caller put in, so a caller must look at the
  // return value before using them.
  EXPECT_EQ(M.GetValues(20, 2, 1, Out, Result, Stamp), -1);
  EXPECT_EQ(Out, (TArrayOfDouble{-1, -1}));
  EXPECT_EQ(Result, ioNone);
  EXPECT_EQ(Stamp, 0);
}

TEST_F(MemoryTest, FaultsCountOnOverlappingBlocksAndKeepValues) {
  TPLCMemoryManager M;
  M.SetMaxHole(0);
  AddEach(M, {1, 2, 5, 9});  // [1..2] [5..5] [9..9]
  ASSERT_EQ(M.SetValues(1, 2, 1, {7, 8}, ioOk), 0);
  const TDateTime Stored = M.Blocks[0]->GetLastUpdate();
  Advance(100);

  // Size x RegSize is 4 addresses, so the range touches [1..2] only at its end and still counts as
  // a fault there. The stamp stays, so a failed read doesn't make old values look fresh.
  M.SetFault(2, 2, 2, ioIllegalRegAddress);  // 2 .. 5
  EXPECT_EQ(M.Blocks[0]->GetReadFaults(), 1u);
  EXPECT_EQ(M.Blocks[1]->GetReadFaults(), 1u);
  EXPECT_EQ(M.Blocks[2]->GetReadFaults(), 0u);
  EXPECT_EQ(M.Blocks[0]->LastError, ioIllegalRegAddress);
  EXPECT_EQ(M.Blocks[0]->FValues, (TArrayOfDouble{7, 8}));
  EXPECT_EQ(M.Blocks[0]->GetLastUpdate(), Stored);

  M.SetFault(6, 3, 1, ioTimeOut);  // 6 .. 8: between blocks
  // Unlike AddAddress and RemoveAddress, a size of 0 raises nothing here.
  M.SetFault(1, 0, 1, ioTimeOut);  // empty range
  EXPECT_EQ(M.Blocks[0]->GetReadFaults(), 1u);
  EXPECT_EQ(M.Blocks[1]->GetReadFaults(), 1u);
  EXPECT_EQ(M.Blocks[2]->GetReadFaults(), 0u);
}

TEST_F(MemoryTest, RegisterRangeAgeAndCounters) {
  TRegisterRange R(3, 7);
  EXPECT_EQ(R.GetSize(), 5);
  EXPECT_EQ(R.FValues, TArrayOfDouble(5, 0.0));
  EXPECT_EQ(R.GetLastUpdate(), 0);
  EXPECT_EQ(R.LastError, ioNone);

  // ScanTime 0: always due.
  R.Updated();
  EXPECT_TRUE(R.NeedRefresh());

  R.SetScanTime(1000);
  R.Updated();
  // The period ends inclusively: at 999 ms the block isn't due, at exactly 1000 ms it is.
  Advance(999);
  EXPECT_EQ(R.GetMilisecondsFromLastUpdate(), 999);
  EXPECT_FALSE(R.NeedRefresh());
  Advance(1);
  EXPECT_TRUE(R.NeedRefresh());
  R.SetLastUpdate(FakeNow + 1500 / MsPerDay);  // a stamp in the future counts by its distance
  EXPECT_EQ(R.GetMilisecondsFromLastUpdate(), 1500);

  // The counters only go up: a smaller value is ignored, so 3 after 5 leaves 5, and 1 can't
  // restart a counter at its maximum.
  R.SetReadSuccess(5);
  R.SetReadSuccess(3);
  R.SetReadFaults(0xFFFFFFFFu);
  R.SetReadFaults(1);
  EXPECT_EQ(R.GetReadSuccess(), 5u);
  EXPECT_EQ(R.GetReadFaults(), 0xFFFFFFFFu);

  // The end may not lie before the start, nor beyond 0x7FFFFFFF.
  EXPECT_THROW(TRegisterRange(5, 4), Exception);
  EXPECT_THROW(TRegisterRange(0, 0x80000000u), Exception);
}

// Setting the wall clock an hour either way (by hand, or a daylight-saving
// change) moves no block's deadline: nothing falls due early, nothing waits
// an hour; a regrouping after the change keeps the ages too.
TEST_F(MemoryTest, WallClockChangesMoveNoDeadline) {
  for (const double Jump : {3600e3, -3600e3}) {
    SCOPED_TRACE(Jump);
    TPLCMemoryManager M;
    M.SetMaxHole(0);
    AddEach(M, {1, 3});
    ASSERT_EQ(M.SetValues(1, 1, 1, {5}, ioOk), 0);
    const TDateTime Stored = M.Blocks[0]->GetLastUpdate();
    Advance(400);
    SetWallClock(Jump);
    for (const auto& B : M.Blocks) {
      // Age comes from the monotonic clock. By the wall clock it would be 3600400 ms after the
      // jump forward, and 3599600 ms by distance after the jump back.
      EXPECT_EQ(B->GetMilisecondsFromLastUpdate(), 400);
      EXPECT_FALSE(B->NeedRefresh());
    }
    M.SetMaxHole(1);
    ASSERT_EQ(Spans(M), (std::vector<TSpan>{{1, 3}}));
    EXPECT_EQ(M.Blocks[0]->GetMilisecondsFromLastUpdate(), 400);
    EXPECT_EQ(M.Blocks[0]->GetLastUpdate(), Stored);  // the stamp handed on stays as stored
    // The 400 ms from before the regrouping still count: 400 + 599 = 999 is not yet due, and one
    // more millisecond completes the period of 1000.
    Advance(599);
    EXPECT_FALSE(M.Blocks[0]->NeedRefresh());
    Advance(1);
    EXPECT_TRUE(M.Blocks[0]->NeedRefresh());
  }
}
