#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <limits>
#include <memory>
#include <string>

#include "platform/Exception.h"
#include "tests/protocol/ProtocolFixture.h"

using namespace fixture;

namespace {

constexpr std::uint32_t MaxCardinal = std::numeric_limits<std::uint32_t>::max();

bool FirstTwoIdentifiers() {
  TMemDriver A;
  TMemDriver B;
  return A.GetDriverID() == 1 && B.GetDriverID() == 2;
}

TEST(ProtocolDriverIdentity, FirstDriversOfTheProcessAreOneAndTwo) {
  // A fresh process, so that no earlier test has taken identifiers.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(FirstTwoIdentifiers() ? 0 : 1), testing::ExitedWithCode(0), "");
}

TEST(ProtocolDriverIdentity, QueuedRequestIdentifiersCountFromOneAndWrapToZero) {
  TReceiver R;
  TMemDriver D;
  EXPECT_EQ(1u, D.ScanRead(R.Rec(0)));
  EXPECT_EQ(2u, D.ScanRead(R.Rec(0)));
  EXPECT_EQ(3u, D.ScanRead(R.Rec(0)));
  D.SetScanReadID(MaxCardinal - 1);
  EXPECT_EQ(MaxCardinal, D.ScanRead(R.Rec(0)));
  EXPECT_EQ(0u, D.ScanRead(R.Rec(0)));
  EXPECT_EQ(1u, D.ScanRead(R.Rec(0)));

  EXPECT_EQ(1u, D.ScanWrite(R.Rec(0), {1}));
  D.SetScanWriteID(MaxCardinal);
  EXPECT_EQ(0u, D.ScanWrite(R.Rec(0), {1}));

  // While stored settings are applied nothing is queued.
  D.BeginLoading();
  EXPECT_EQ(0u, D.ScanRead(R.Rec(0)));
  EXPECT_EQ(0u, D.ScanWrite(R.Rec(0), {1}));
  D.Loaded();
  EXPECT_EQ(2u, D.ScanRead(R.Rec(0)));
  // Let the queued outcomes arrive before the receiver goes.
  EXPECT_TRUE(PumpUntil([&] { return R.Got.size() == 9; }));
}

TEST(ProtocolDriverRegistry, RegistersRemovesAndLooksUpTags) {
  TMemDriver D;
  TScheduledTag A(100), B(100), C(100);
  A.SetName("A");
  B.SetName("B");
  C.SetName("C");
  for (TTag* T : {static_cast<TTag*>(&A), static_cast<TTag*>(&B), static_cast<TTag*>(&C)}) D.AddTag(T);
  EXPECT_EQ(3, D.GetTagCount());
  EXPECT_TRUE(A.Valid);
  EXPECT_EQ(&B, D.GetTagByName("B"));
  EXPECT_EQ(nullptr, D.GetTagByName("b"));

  // The last registered tag takes the place of the removed one.
  D.RemoveTag(&A);
  EXPECT_FALSE(A.Valid);
  EXPECT_FALSE(D.IsMyTag(&A));
  ASSERT_EQ(2, D.GetTagCount());
  EXPECT_EQ("C", D.GetTagName(0));
  EXPECT_EQ("B", D.GetTagName(1));

  // Removing a tag that is not registered changes nothing.
  D.RemoveTag(&A);
  EXPECT_EQ(2, D.GetTagCount());
  D.RemoveTag(&B);
  D.RemoveTag(&C);
}

TEST(ProtocolDriverRegistry, MisuseRaisesAndLeavesTheLocksFree) {
  TMemDriver D;
  TScheduledTag Scanable(100);
  TTag Plain(nullptr);
  D.AddTag(&Scanable);
  D.OnRead = [](const TTagRec& R) {
    if (R.Address == 99) throw Exception("device fault");
  };
  TReceiver Rcv;

  struct TCase {
    const char* Message;
    std::function<void()> Action;
  };
  const TCase Cases[] = {
      {"The IScanableTagInterface Interface isn't supported!", [&] { D.AddTag(&Plain); }},
      {"This Tag already linked with this protocol driver!", [&] { D.AddTag(&Scanable); }},
      {"Out of bounds!", [&] { D.GetTag(-1); }},
      {"Out of bounds!", [&] { D.GetTagName(1); }},
      {"This protocol driver do not have a Tag Builder tool defined.",
       [&] { D.OpenTagEditor(nullptr, TAddTagInEditorHook(), TCreateTagProc()); }},
      {"device fault", [&] { D.Read(Rcv.Rec(99)); }},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Message);
    try {
      C.Action();
      ADD_FAILURE() << "no exception";
    } catch (const Exception& E) {
      EXPECT_STREQ(C.Message, E.what());
    }
    EXPECT_EQ(1, D.GetTagCount());
    EXPECT_FALSE(D.Paused());
    // Another thread gets both locks at once: nothing was left held.
    auto Other = std::async(std::launch::async, [&] { D.Read(TTagRec()); });
    EXPECT_EQ(std::future_status::ready, Other.wait_for(std::chrono::seconds(5)));
  }
  EXPECT_FALSE(D.HasTabBuilderEditor());
  D.RemoveTag(&Scanable);
}

TEST(ProtocolDriverRequests, ReadAndWriteDeliverOnTheCallingThreadWithTheLocksHeld) {
  TMemDriver D;
  TMemPort Port;
  TReceiver R;
  TTagRec Rec = R.Rec(10, 2);
  Rec.RealOffset = 4;

  // No port: the concrete driver answers ioNullDriver and no values.
  D.Read(Rec);
  ASSERT_EQ(1u, R.Got.size());
  EXPECT_EQ(tcRead, R.Got[0].Command);
  EXPECT_EQ(ioNullDriver, R.Got[0].Result);
  EXPECT_TRUE(R.Got[0].Values.empty());

  D.SetCommunicationPort(&Port);
  D.Write(Rec, {7, 8});
  D.Read(Rec);
  ASSERT_EQ(3u, R.Got.size());
  EXPECT_EQ(tcWrite, R.Got[1].Command);
  EXPECT_EQ(ioOk, R.Got[1].Result);
  EXPECT_EQ((TArrayOfDouble{7, 8}), R.Got[1].Values);
  EXPECT_EQ((TArrayOfDouble{7, 8}), R.Got[2].Values);
  EXPECT_EQ(4, R.Got[2].OffSet);

  // The outcome arrives while the caller still holds the driver: a scan
  // cycle cannot run until the callback has returned.
  bool Held = false;
  R.OnGot = [&] { Held = D.Paused(); };
  D.Read(Rec);
  EXPECT_TRUE(Held);
  // A record without a callback is read all the same, and delivers nothing.
  int Reads = 0;
  D.OnRead = [&](const TTagRec&) { ++Reads; };
  Rec.CallBack = TTagCommandCallBack();
  D.Read(Rec);
  EXPECT_EQ(1, Reads);
  EXPECT_EQ(4u, R.Got.size());
}

TEST(ProtocolDriverPort, AttachingReleasesTheOldPortAndItsReservation) {
  TMemDriver D;
  auto A = std::make_unique<TMemPort>();
  auto B = std::make_unique<TMemPort>();
  D.SetCommunicationPort(A.get());
  D.SetCommunicationPort(A.get());  // the same port: nothing happens
  EXPECT_EQ(A.get(), D.GetCommunicationPort());

  // Our reservation goes with us; a foreign one stays.
  ASSERT_TRUE(A->Lock(D.GetDriverID()));
  D.SetCommunicationPort(B.get());
  EXPECT_EQ(0u, A->GetLockedBy());
  ASSERT_TRUE(B->Lock(D.GetDriverID() + 1000));
  D.SetCommunicationPort(A.get());
  EXPECT_EQ(D.GetDriverID() + 1000, B->GetLockedBy());

  // B no longer knows the driver: destroying it leaves the driver on A.
  B.reset();
  EXPECT_EQ(A.get(), D.GetCommunicationPort());
  // A port that goes away detaches the driver.
  A.reset();
  EXPECT_EQ(nullptr, D.GetCommunicationPort());
}

TEST(ProtocolDriverPort, AskedPortEventsRunUnderTheDriverLocks) {
  TMemDriver D;
  TMemPort Port;
  D.Wanted = pekOpened;
  std::atomic<bool> Ran{false};
  std::atomic<bool> Locked{false};
  D.OnPortOpened = [&](TObject*) {
    Locked = D.Paused();
    Ran = true;
  };
  D.SetCommunicationPort(&Port);
  Port.SetActive(true);
  EXPECT_TRUE(PumpUntil([&] { return Ran.load(); }));
  EXPECT_TRUE(Locked);
}

TEST(ProtocolDriverPort, CompletionHandlerCopiesThePacketAndSignalsTheEvent) {
  TMemDriver D;
  TCrossEvent Done(nullptr, true, false, "");
  TIOPacket Copy;
  TIOPacket P;
  P.PacketID = 9;
  P.ReadIOResult = iorTimeOut;
  P.BufferToRead = BYTES{1, 2, 3};
  P.Res1 = &Done;
  P.Res2 = &Copy;
  D.CommPortCallBack(P);
  EXPECT_EQ(wrSignaled, Done.WaitFor(0));
  EXPECT_EQ(9u, Copy.PacketID);
  EXPECT_EQ(iorTimeOut, Copy.ReadIOResult);
  EXPECT_EQ(P.BufferToRead, Copy.BufferToRead);
  EXPECT_FALSE(Copy.BufferToRead.SharesWith(P.BufferToRead));
}

// GetMultipleValues is called here on the main thread; the update thread
// calls it as well, which changes nothing since the tags' schedules are fixed.
TEST(ProtocolDriverScan, GetMultipleValuesAnswersTheTimeToTheNextDueTag) {
  TMemDriver D;
  TMemPort Port;
  TScheduledTag T1(300, 1), T2(120, 2), T3(700, 3);
  D.Memory[2] = 42;
  for (TScheduledTag* T : {&T1, &T2, &T3}) D.AddTag(T);

  TArrayOfScanUpdateRec Batch;
  T2.NextScan = 0;  // due, but the port is not open: nothing is looked at
  EXPECT_EQ(ScanSleepUntilWoken, D.GetMultipleValues(Batch));
  EXPECT_TRUE(Batch.empty());

  D.SetCommunicationPort(&Port);
  Port.SetActive(true);
  T2.NextScan = 120;
  EXPECT_EQ(120, D.GetMultipleValues(Batch));
  EXPECT_TRUE(Batch.empty());

  // A tag that is not valid is not scanned at all.
  T2.Valid = false;
  EXPECT_EQ(300, D.GetMultipleValues(Batch));
  T2.Valid = true;

  // With ReadSomethingAlways the value's age decides.
  D.SetReadSomethingAlways(true);
  T3.ValueRefresh = 90;
  EXPECT_EQ(90, D.GetMultipleValues(Batch));
  D.SetReadSomethingAlways(false);

  T2.NextScan = 0;
  EXPECT_EQ(0, D.GetMultipleValues(Batch));
  ASSERT_EQ(1u, Batch.size());
  EXPECT_EQ(&T2, Batch[0].Owner);
  EXPECT_TRUE(Batch[0].CallBack.IsBoundTo(&T2));
  EXPECT_EQ(ioOk, Batch[0].LastResult);
  EXPECT_EQ((TArrayOfDouble{42}), Batch[0].Values);

  // A tag due within DueTogetherMs goes with the due one; a later one waits.
  TArrayOfScanUpdateRec Together;
  T1.NextScan = DueTogetherMs;
  T3.NextScan = DueTogetherMs + 1;
  EXPECT_EQ(0, D.GetMultipleValues(Together));
  ASSERT_EQ(2u, Together.size());
  EXPECT_EQ(&T1, Together[0].Owner);

  // The update thread delivers what is due; the tag leaves before the driver.
  EXPECT_TRUE(PumpUntil([&] { return !T2.Got.empty(); }));
  for (TScheduledTag* T : {&T1, &T2, &T3}) D.RemoveTag(T);
}

}  // namespace
