// Listeners, signalling order and guarding, deferred value delivery.
#include <gtest/gtest.h>

#include <stdexcept>

#include "TagTestSupport.h"
#include "platform/Exception.h"

using namespace tagtest;

namespace {

// Several listeners write to one shared Log, so its entries show the order of calls across them.
class TNamedListener : public IHMITagInterface {
 public:
  TNamedListener(std::vector<std::string>& Log, std::string Name) : FLog(Log), FName(std::move(Name)) {}
  void HandleReadSuccess() override { FLog.push_back(FName); }
  void HandleReadFailure() override {}
  void HandleWriteSuccess() override {}
  void HandleWriteFailure() override {}
  void HandleValueChange(TTag*) override {
    // Logged before the throw, so a listener that throws still shows that it was reached.
    FLog.push_back(FName);
    if (Throw) throw std::runtime_error("listener");
  }
  void HandleTagDestroying(TTag*) override { FLog.push_back("gone " + FName); }
  bool Throw = false;

 private:
  std::vector<std::string>& FLog;
  std::string FName;
};

class TThrower : public TObject {
 public:
  void Raise(TObject*) { throw Exception("boom"); }
};

}  // namespace

TEST(Tag, ListenersAreCalledInRegistrationOrderAndRemovalSwapsInTheLast) {
  std::vector<std::string> Log;
  TNamedListener A(Log, "A"), B(Log, "B"), C(Log, "C"), Stranger(Log, "X");
  TProbeTag Tag(nullptr);
  Tag.AddCallBacks(&A);
  Tag.AddCallBacks(&B);
  Tag.AddCallBacks(&C);
  Tag.AddCallBacks(&A);  // twice: told twice

  Tag.AddReadOkCount(1);
  EXPECT_EQ(Log, (std::vector<std::string>{"A", "B", "C", "A"}));

  Log.clear();
  Tag.RemoveCallBacks(&Stranger);  // not registered: nothing changes
  Tag.RemoveCallBacks(&A);         // first A goes, the last (A) takes its place
  Tag.AddReadOkCount(1);
  EXPECT_EQ(Log, (std::vector<std::string>{"A", "B", "C"}));

  Log.clear();
  Tag.RemoveCallBacks(&A);  // now A, B, C -> C, B
  Tag.AddReadOkCount(1);
  EXPECT_EQ(Log, (std::vector<std::string>{"C", "B"}));

  Log.clear();
  Tag.AddReadOkCount(0);  // counts nothing, announces nothing
  EXPECT_TRUE(Log.empty());
  // One from each of the three calls above that passed 1; the call with 0 added nothing.
  EXPECT_EQ(Tag.GetCommReadsOK(), 3u);
}

TEST(Tag, NullListenerIsRefused) {
  TProbeTag Tag(nullptr);
  try {
    Tag.AddCallBacks(nullptr);
    FAIL() << "no exception";
  } catch (const Exception& E) {
    EXPECT_STREQ(E.what(), "Invalid interface!");
  }
  Tag.AddReadOkCount(1);  // would crash on a stored null entry
}

TEST(Tag, CountersWrapAround) {
  TProbeTag Tag(nullptr);
  Tag.AddWriteErrorCount(0xFFFFFFFFu);
  // The counter stands at its 32-bit maximum here, so adding 2 carries it past zero to 1.
  Tag.AddWriteErrorCount(2);
  EXPECT_EQ(Tag.GetCommWriteErrors(), 1u);
}

namespace {
class TRaisingTag : public TProbeTag {
 public:
  using TProbeTag::TProbeTag;
  void RaiseOnReadOk(TThrower& T) { POnReadOk = TNotifyEvent(&T, &TThrower::Raise); }
};
}  // namespace

TEST(Tag, ChangeSignalSurvivesThrowingHandlersAndStillPostsTheValue) {
  std::vector<std::string> Log;
  TNamedListener A(Log, "A"), B(Log, "B");
  A.Throw = true;
  TThrower Thrower;
  // Events is not registered as a listener and Hook is not used, so its log can hold only what the
  // Last and Async slots report.
  TEventLog Events;
  TProbeTag Tag(nullptr);
  Tag.AddCallBacks(&A);
  Tag.AddCallBacks(&B);
  Tag.SetOnValueChangeFirst(TNotifyEvent(&Thrower, &TThrower::Raise));
  Tag.SetOnValueChangeLast(TNotifyEvent(&Events, &TEventLog::Last));
  Tag.SetOnAsyncValueChange(TASyncValueChangeNotify(&Events, &TEventLog::Async));

  // Two handlers throw during this call, the First slot and listener A, yet B and Last are still
  // reached. The value is only posted here and arrives with Pump; it is 0 because the tag was
  // never assigned.
  Tag.SignalValueChange();
  EXPECT_EQ(Log, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(Events.Joined(), "Last");
  Pump();
  EXPECT_EQ(Events.Joined(), "Last, Async 0");
}

TEST(Tag, CountedSignalGuardsListenersButNotTheEventSlot) {
  std::vector<std::string> Log;
  TNamedListener A(Log, "A");
  TThrower Thrower;
  TRaisingTag Tag(nullptr);
  Tag.AddCallBacks(&A);
  Tag.RaiseOnReadOk(Thrower);
  // The exception from the slot reaches the caller. A is in the log and the count is already 1, so
  // counting and telling the listeners both come before the slot is called.
  EXPECT_THROW(Tag.AddReadOkCount(1), Exception);
  EXPECT_EQ(Log, (std::vector<std::string>{"A"}));
  EXPECT_EQ(Tag.GetCommReadsOK(), 1u);
}

TEST(Tag, DeferredValueIsTheValueOfTheMomentInOrder) {
  TEventLog Events;
  TProbeTag Tag(nullptr);  // no driver: assignments change the tag locally
  Tag.Hook(Events);
  Tag.SetValue(1);
  Tag.SetValue(2);
  // Drops what the two assignments announced at once, leaving only the deferred deliveries to
  // compare. Each delivery carries its own copy: reading the tag at delivery time would give
  // "Async 2, Async 2".
  Events.Log.clear();
  Pump();
  EXPECT_EQ(Events.Joined(), "Async 1, Async 2");
}

TEST(Tag, QueuedValuesOfADestroyedTagAreNeverDelivered) {
  // Declared outside the block because the tag still reports to it while being destroyed.
  TEventLog Events;
  {
    TProbeTag Tag(nullptr);
    Tag.Hook(Events);
    Tag.SetValue(7);
    // The 7 is still queued at this point, since nothing has pumped; the tag goes away before Pump
    // could deliver it.
    Events.Log.clear();
  }  // the captured copy is freed with the tag (the leak checker watches)
  Pump();
  EXPECT_EQ(Events.Joined(), "Destroying");
}

TEST(Tag, HandleIsAStableNonZeroSinkIdentity) {
  TProbeTag A(nullptr), B(nullptr);
  EXPECT_NE(A.GetHandle(), 0u);
  EXPECT_NE(A.GetHandle(), B.GetHandle());
  EXPECT_EQ(A.GetTagGUID().size(), 38u);
  EXPECT_NE(A.GetTagGUID(), B.GetTagGUID());
}
