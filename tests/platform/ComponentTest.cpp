/*
 * Checks component ownership, free notifications, loading flags, event binding and GUID text.
 * Probe components append to one shared log when they are destroyed and when they drop a watched
 * reference, so a test can compare the exact order of teardown steps. The log outlives a single
 * test, so the tests that compare it clear it first.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "platform/Component.h"
#include "platform/Guid.h"
#include "platform/Method.h"

namespace {

std::vector<std::string> Log;

class TProbe : public TComponent {
 public:
  TProbe(TComponent* Owner, const std::string& Name) : TComponent(Owner) { SetName(Name); }
  // A derived destructor body runs before the base destructor, so this line is logged before the
  // base deals with owned or notified components.
  ~TProbe() override { Log.push_back("destroy " + GetName()); }
  TComponent* Watched = nullptr;
  void Ping(TObject*) { ++Pings; }
  int Pings = 0;

 protected:
  void Notification(TComponent* C, TOperation Op) override {
    TComponent::Notification(C, Op);
    // The removal notice arrives while C is being destroyed, so its name has to be readable still.
    // Clearing the pointer afterwards leaves no reference to a dead object.
    if (Op == opRemove && C == Watched) {
      Log.push_back(GetName() + " forgets " + C->GetName());
      Watched = nullptr;
    }
  }
};

}  // namespace

TEST(Component, OwnerDestroysOwnedNewestFirst) {
  Log.clear();
  auto* Owner = new TProbe(nullptr, "owner");
  new TProbe(Owner, "a");
  auto* B = new TProbe(Owner, "b");
  new TProbe(Owner, "c");
  EXPECT_EQ(Owner->GetComponentCount(), 3);
  EXPECT_EQ(Owner->FindComponent("b"), B);
  delete B;  // an owned component destroyed early leaves its owner's list
  EXPECT_EQ(Owner->GetComponentCount(), 2);
  delete Owner;
  // b went first and left the list, so it appears once. The owner's own body logs next, then its
  // base destroys what remains from the newest back: c, then a.
  EXPECT_EQ(Log, (std::vector<std::string>{"destroy b", "destroy owner", "destroy c", "destroy a"}));
}

TEST(Component, FreeNotificationClearsReferences) {
  Log.clear();
  TProbe Port(nullptr, "port");
  auto* Driver = new TProbe(nullptr, "driver");
  Driver->Watched = &Port;
  Port.Watched = Driver;
  // Registers Port to be told when Driver dies. Driver watches Port too, but logs nothing about
  // it, since Port outlives it.
  Driver->FreeNotification(&Port);
  delete Driver;
  EXPECT_EQ(Port.Watched, nullptr);
  EXPECT_EQ(Log, (std::vector<std::string>{"destroy driver", "port forgets driver"}));

  // After RemoveFreeNotification nobody is told.
  Log.clear();
  auto* Other = new TProbe(nullptr, "other");
  Port.Watched = Other;
  Other->FreeNotification(&Port);
  Other->RemoveFreeNotification(&Port);
  delete Other;
  EXPECT_EQ(Log, (std::vector<std::string>{"destroy other"}));
}

TEST(Component, LoadingFlags) {
  TProbe C(nullptr, "c");
  EXPECT_FALSE(C.IsLoading());
  C.BeginLoading();
  EXPECT_TRUE(C.IsLoading());
  EXPECT_TRUE(C.IsReading());
  C.EndReading();
  EXPECT_FALSE(C.IsReading());
  C.Loaded();
  EXPECT_FALSE(C.IsLoading());
}

TEST(Method, ComparesByObjectAndMember) {
  TProbe A(nullptr, "a"), B(nullptr, "b");
  TNotifyEvent None;
  // PingA and PingA2 are separate objects with the same target and member, so they must compare
  // equal; PingB differs in its target alone.
  TNotifyEvent PingA(&A, &TProbe::Ping), PingA2(&A, &TProbe::Ping), PingB(&B, &TProbe::Ping);
  EXPECT_FALSE(None.Assigned());
  EXPECT_TRUE(PingA.Assigned());
  EXPECT_EQ(PingA, PingA2);
  EXPECT_NE(PingA, PingB);
  EXPECT_NE(PingA, None);
  EXPECT_TRUE(PingA.IsBoundTo(&A));
  EXPECT_FALSE(PingA.IsBoundTo(&B));
  PingA(nullptr);
  PingA2(nullptr);
  EXPECT_EQ(A.Pings, 2);
  EXPECT_EQ(B.Pings, 0);
}

TEST(Guid, BracedUpperCaseVersion4AndUnique) {
  // The third group must start with 4 and the fourth with 8, 9, A or B. The length of 38 is 32
  // digits, four hyphens and two braces.
  const std::regex Form("\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\}");
  std::set<std::string> Seen;
  for (int I = 0; I < 1000; ++I) {
    const std::string G = platform::CreateGUIDString();
    ASSERT_EQ(G.size(), 38u);
    ASSERT_TRUE(std::regex_match(G, Form)) << G;
    Seen.insert(G);
  }
  // The set folds duplicates, so a full count of 1000 proves that no value was repeated.
  EXPECT_EQ(Seen.size(), 1000u);
}
