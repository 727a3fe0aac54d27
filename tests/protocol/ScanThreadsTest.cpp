#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "platform/Exception.h"
#include "protocol/ScanThread.h"
#include "protocol/ScanUpdate.h"
#include "tags/PLCTagNumber.h"
#include "tests/common/TagSetup.h"
#include "tests/protocol/ProtocolFixture.h"

using namespace fixture;

namespace {

TScanWriteJob WriteOutcome(const TTagRec& Tag, TArrayOfDouble Values, TProtocolIOResult Result) {
  auto W = std::make_unique<TScanWriteRec>();
  W->Tag = Tag;
  W->ValuesToWrite = std::move(Values);
  W->WriteResult = Result;
  return W;
}

TEST(UpdateThread, RefusesAnOwnerThatIsNoProtocolDriver) {
  TComponent NotADriver(nullptr);
  try {
    TScanUpdate U(true, &NotADriver, TUserUpdateTimeProc());
    ADD_FAILURE() << "no exception";
  } catch (const Exception& E) {
    EXPECT_STREQ("The component owner of the update thread must be a protocol driver!", E.what());
  }
}

// Jobs are queued while the thread is still suspended, so the order in which
// it finds them is known.
TEST(UpdateThread, DeliversWriteOutcomesFirstAndSurvivesAFailingSource) {
  struct TCase {
    const char* Name;
    bool WithSource;
    TProtocolIOResult ReadResult;
    TArrayOfDouble ReadValues;
  };
  const TCase Cases[] = {
      {"cache", true, ioOk, {11}},
      {"no value source", false, ioDriverError, {}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TMemDriver Owner;
    Owner.Memory[5] = 11;
    Owner.OnGetValue = [](const TTagRec& R) {
      if (R.Address == 99) throw Exception("cache fault");
    };
    TReceiver R;
    TScanUpdate U(true, &Owner, TUserUpdateTimeProc());
    if (C.WithSource)
      U.SetOnGetValue(TGetValues(static_cast<TProtocolDriver*>(&Owner), &TProtocolDriver::SafeGetValue));

    U.ScanRead(R.Rec(99));
    TTagRec Read = R.Rec(5);
    Read.RealOffset = 2;
    U.ScanRead(Read);
    U.ScanWriteCallBack(WriteOutcome(R.Rec(6), {3}, ioTimeOut));
    U.WakeUp();
    ASSERT_TRUE(PumpUntil([&] { return R.Got.size() >= (C.WithSource ? 2u : 3u); }));

    EXPECT_EQ(tcScanWrite, R.Got[0].Command);
    EXPECT_EQ(ioTimeOut, R.Got[0].Result);
    EXPECT_EQ((TArrayOfDouble{3}), R.Got[0].Values);
    // The failing request is dropped (with a source) and the next one served.
    const TOutcome& Last = R.Got.back();
    EXPECT_EQ(tcScanRead, Last.Command);
    EXPECT_EQ(C.ReadResult, Last.Result);
    EXPECT_EQ(C.ReadValues, Last.Values);
    EXPECT_EQ(2, Last.OffSet);
  }
}

TEST(UpdateThread, CancelledOutcomesAreNeverDelivered) {
  TMemDriver Owner;
  TReceiver Gone, Stays;
  TScanUpdate U(true, &Owner, TUserUpdateTimeProc());
  U.ScanRead(Gone.Rec(1));
  auto W = WriteOutcome(Gone.Rec(1), {1}, ioOk);
  U.TrackResult(W.get(), W->Tag.CallBack);
  U.ScanWriteCallBack(std::move(W));
  U.ScanRead(Stays.Rec(2));
  U.CancelResults(&Gone);
  U.WakeUp();
  ASSERT_TRUE(PumpUntil([&] { return !Stays.Got.empty(); }));
  EXPECT_TRUE(Gone.Got.empty());
}

// The tag leaves its driver while its queued write is in flight, then goes
// away: the outcome must not reach it.
TEST(ScanThreads, OutcomesOfATagThatLeftItsDriverAndWentAwayAreDropped) {
  TMemDriver D;
  TMemPort Port;
  D.SetCommunicationPort(&Port);
  TCrossEvent InWrite(nullptr, true, false, "");
  TCrossEvent Release(nullptr, true, false, "");
  D.OnWrite = [&](const TTagRec& Rec) {
    if (Rec.Address != 1) return;
    InWrite.SetEvent();
    Release.WaitFor(5000);
  };
  auto T = testsupport::MakeTag(&D, {.Address = 1});
  T->SetValue(7);
  ASSERT_EQ(wrSignaled, InWrite.WaitFor(5000));
  T->SetProtocolDriver(nullptr);
  T.reset();
  Release.SetEvent();
  // Outcomes are delivered in order: once this one is in, the other was handled.
  TReceiver R;
  D.ScanWrite(R.Rec(2), {1});
  EXPECT_TRUE(PumpUntil([&] { return !R.Got.empty(); }));
}

TEST(ScanThreads, QueuedRequestsWakeTheIdleThreads) {
  TMemDriver D;
  TMemPort Port;
  TReceiver R;
  D.SetCommunicationPort(&Port);
  Port.SetActive(true);
  D.AfterConstruction();
  // Both readers have found nothing to do and sleep until woken.
  ASSERT_TRUE(PumpUntil([&] { return D.NothingToScan() && D.ScanCycles > 0; }));

  D.ScanWrite(R.Rec(7), {5});
  ASSERT_TRUE(PumpUntil([&] { return R.Got.size() == 1; }));
  EXPECT_EQ(tcScanWrite, R.Got[0].Command);
  EXPECT_EQ(ioOk, R.Got[0].Result);
  EXPECT_EQ(5, D.Memory[7]);

  D.ScanRead(R.Rec(7));
  ASSERT_TRUE(PumpUntil([&] { return R.Got.size() == 2; }));
  EXPECT_EQ(tcScanRead, R.Got[1].Command);
  EXPECT_EQ((TArrayOfDouble{5}), R.Got[1].Values);

  // A registration gives both readers work again.
  const int Cycles = D.ScanCycles;
  TScheduledTag T(0);
  D.AddTag(&T);
  EXPECT_TRUE(PumpUntil([&] { return !T.Got.empty() && D.ScanCycles > Cycles; }));
  EXPECT_EQ(tcScanRead, T.Got[0].Command);
  D.RemoveTag(&T);
}

// With the port closed both readers sleep whatever is registered, and the
// port's opening wakes them: the due tag is delivered and scanned again.
TEST(ScanThreads, ClosedPortIsSilentUntilThePortOpens) {
  TMemDriver D;
  TMemPort Port;
  TScheduledTag T(0);
  D.SetCommunicationPort(&Port);
  D.AddTag(&T);
  ASSERT_TRUE(PumpUntil([&] { return D.NothingToScan() && D.ScanCycles > 0; }));
  const std::int64_t Threads[] = {D.ReadThread()->GetUniqueID(), D.UpdateThread()->GetUniqueID()};
  long Before[2];
  for (int I = 0; I < 2; ++I) Before[I] = ContextSwitches(Threads[I]);
  const int Cycles = D.ScanCycles;
  TCrossEvent Idle(nullptr, true, false, "");
  Idle.WaitFor(300);
  // A look every millisecond, or even every 50, would show here.
  for (int I = 0; I < 2; ++I) EXPECT_LE(ContextSwitches(Threads[I]) - Before[I], 3) << I;
  EXPECT_LE(D.ScanCycles - Cycles, 1);
  EXPECT_TRUE(T.Got.empty());

  Port.SetActive(true);
  EXPECT_TRUE(PumpUntil([&] { return !T.Got.empty() && D.ScanCycles > Cycles + 1; }));
  D.RemoveTag(&T);
}

// A driver that goes away while its port-opened handler waits on the
// notification thread: the handler is dropped or waited out, never run on
// the destroyed driver.
TEST(ScanThreads, ADestroyedDriverHearsNoQueuedPortEvent) {
  TMemPort Port;
  TCrossEvent InHandler(nullptr, true, false, "");
  TCrossEvent Release(nullptr, true, false, "");
  auto Blocker = std::make_unique<TMemDriver>();
  Blocker->OnPortOpened = [&](TObject*) {
    InHandler.SetEvent();
    Release.WaitFor(5000);
  };
  Blocker->SetCommunicationPort(&Port);
  auto D = std::make_unique<TMemDriver>();
  std::atomic<int> Heard{0};
  D->OnPortOpened = [&](TObject*) { ++Heard; };
  D->SetCommunicationPort(&Port);
  Port.SetActive(true);
  // Blocker's handler runs; D's waits behind it.
  ASSERT_EQ(wrSignaled, InHandler.WaitFor(5000));
  D.reset();
  Release.SetEvent();
  // Both handlers of a second opening run once the first is through.
  std::atomic<int> Second{0};
  Blocker->OnPortOpened = [&](TObject*) { ++Second; };
  Port.SetActive(false);
  Port.SetActive(true);
  EXPECT_TRUE(PumpUntil([&] { return Second.load() == 1; }));
  EXPECT_EQ(0, Heard.load());
}

TEST(ScanThreads, AScanCycleThatThrowsDoesNotStopTheThread) {
  TMemDriver D;
  D.OnScan = [&](std::int32_t& NeedSleep) {
    if (D.ScanCycles == 1) throw Exception("scan fault");
    // Keep cycling without a pause until the third cycle.
    NeedSleep = D.ScanCycles < 3 ? 0 : 1;
  };
  D.AfterConstruction();
  ASSERT_TRUE(PumpUntil([&] { return D.ScanCycles >= 3; }));
  ASSERT_TRUE(PumpUntil([&] { return D.ReadThread()->GetLastError() != nullptr; }));
  try {
    std::rethrow_exception(D.ReadThread()->GetLastError());
  } catch (const Exception& E) {
    EXPECT_STREQ("scan fault", E.what());
  }
}

// Two due tags are collected; the update thread then waits in Synchronize
// for the main thread, which does not pump until the test says so.
struct TBlockedDelivery {
  TMemPort Port;
  TScheduledTag First{0, 1};
  TScheduledTag Second{0, 2};
  TCrossEvent Collected{nullptr, true, false, ""};
  std::atomic<int> Fetched{0};
  // Last, so that it goes first.
  std::unique_ptr<TMemDriver> D = std::make_unique<TMemDriver>();

  TBlockedDelivery() {
    D->OnGetValue = [this](const TTagRec&) {
      if (++Fetched == 2) Collected.SetEvent();
    };
    D->SetCommunicationPort(&Port);
    D->AddTag(&First);
    D->AddTag(&Second);
    Port.SetActive(true);
  }
  bool WaitCollected() { return Collected.WaitFor(5000) == wrSignaled; }
};

TEST(ScanThreads, ABatchSkipsTagsUnregisteredBeforeDelivery) {
  TBlockedDelivery B;
  ASSERT_TRUE(B.WaitCollected());
  B.D->RemoveTag(&B.First);
  ASSERT_TRUE(PumpUntil([&] { return !B.Second.Got.empty(); }));
  EXPECT_TRUE(B.First.Got.empty());
  B.D->RemoveTag(&B.Second);
}

TEST(ScanThreads, DestroyingTheDriverWhileItsUpdateThreadWaitsForTheMainThreadCompletes) {
  TBlockedDelivery B;
  ASSERT_TRUE(B.WaitCollected());
  B.D.reset();
  // The batch was delivered while the driver waited for its threads.
  EXPECT_FALSE(B.Second.Got.empty());
}

}  // namespace

// A caller's sequence of synchronous requests under a hold has the line to
// itself: no scan cycle between them, however due the tags are; the scan
// goes on once the hold ends.
TEST(ScanThreads, AHoldKeepsTheScanOffTheLineBetweenRequests) {
  TMemDriver D;
  TMemPort Port;
  Port.SetActive(true);
  TScheduledTag T(0);
  D.SetCommunicationPort(&Port);
  D.AddTag(&T);
  ASSERT_TRUE(PumpUntil([&] { return D.ScanCycles > 2; }));
  TReceiver R;
  D.HoldScan();
  // The first request waits out a cycle under way; none starts after it.
  D.Read(R.Rec(5));
  const int Cycles = D.ScanCycles;
  TCrossEvent Gap(nullptr, true, false, "");
  for (int I = 0; I < 5; ++I) {
    // Room for a cycle every millisecond, were the scan free to run.
    Gap.WaitFor(20);
    D.Read(R.Rec(5));
  }
  EXPECT_EQ(D.ScanCycles, Cycles);
  EXPECT_EQ(R.Got.size(), 6u);
  D.ReleaseScan();
  EXPECT_TRUE(PumpUntil([&] { return D.ScanCycles > Cycles; }));
  D.RemoveTag(&T);
}

// The main thread asks whether a tag is still registered before it hands
// the tag a scanned value: that must not wait for an exchange holding the
// driver's read lock.
TEST(ScanThreads, MembershipIsToldWhileAnExchangeHoldsTheReadLock) {
  TMemDriver D;
  TMemPort Port;
  TScheduledTag T(60000);
  D.SetCommunicationPort(&Port);
  D.AddTag(&T);
  TCrossEvent Held(nullptr, true, false, ""), Release(nullptr, true, false, "");
  std::thread Exchange([&] {
    D.EnterReadCS();
    Held.SetEvent();
    Release.WaitFor(60000);
    D.LeaveReadCS();
  });
  ASSERT_EQ(Held.WaitFor(10000), wrSignaled);
  std::atomic<bool> Answered{false};
  std::thread Ask([&] { Answered = D.IsMyTag(&T); });
  TCrossEvent Bound(nullptr, true, false, "");
  for (int I = 0; I < 500 && !Answered; ++I) Bound.WaitFor(10);
  const bool InTime = Answered.load();
  Release.SetEvent();
  Ask.join();
  Exchange.join();
  EXPECT_TRUE(InTime);
  D.RemoveTag(&T);
}

// A monitor switched on or off asks for its tags without waiting for the
// exchange in flight; the one who lets go of the line carries the asks out,
// in order, and a tag that goes away first has what it asked carried out.
TEST(ScanThreads, RegistrationsAskedWhenFreeWaitForNoExchange) {
  TMemDriver D;
  TMemPort Port;
  TScheduledTag Kept(60000), Asked(60000), Gone(60000);
  D.SetCommunicationPort(&Port);
  D.AddTag(&Kept);
  TCrossEvent Held(nullptr, true, false, ""), Release(nullptr, true, false, "");
  D.OnRead = [&](const TTagRec&) {
    Held.SetEvent();
    Release.WaitFor(60000);
  };
  TReceiver R;
  std::thread Exchange([&] { D.Read(R.Rec(5)); });
  ASSERT_EQ(Held.WaitFor(10000), wrSignaled);

  std::atomic<bool> Returned{false};
  std::thread Ask([&] {
    D.AddTagWhenFree(&Asked);
    D.RemoveTagWhenFree(&Kept);
    D.AddTagWhenFree(&Gone);
    Returned = true;
  });
  TCrossEvent Bound(nullptr, true, false, "");
  for (int I = 0; I < 500 && !Returned; ++I) Bound.WaitFor(10);
  const bool InTime = Returned.load();
  // Nothing is carried out under the exchange.
  const bool Untouched = D.IsMyTag(&Kept) && !D.IsMyTag(&Asked) && !D.IsMyTag(&Gone);
  // Gone leaves before the line is free: its ask comes first.
  std::atomic<bool> Left{false};
  std::thread Leave([&] {
    D.RemoveTag(&Gone);
    Left = true;
  });
  Release.SetEvent();
  Ask.join();
  Exchange.join();
  Leave.join();
  EXPECT_TRUE(InTime);
  EXPECT_TRUE(Untouched);
  EXPECT_TRUE(Left);
  EXPECT_FALSE(D.IsMyTag(&Kept));
  EXPECT_TRUE(D.IsMyTag(&Asked));
  EXPECT_FALSE(D.IsMyTag(&Gone));
  D.RemoveTag(&Asked);
}
