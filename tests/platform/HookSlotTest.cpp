#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/HookSlot.h"

namespace {

// Two hooks that belong together, as a layer's set does.
struct TPair {
  int (*First)() = nullptr;
  int (*Second)() = nullptr;
};

int A1() { return 1; }
int A2() { return 2; }
int B1() { return 10; }
int B2() { return 20; }

constexpr TPair SetA{A1, A2};
constexpr TPair SetB{B1, B2};

}  // namespace

TEST(HookSlot, AnswersTheSetInstalledLastAndNoneBefore) {
  // Constant-initialised, as the registries are: ready before any static
  // constructor could install into it.
  static constinit platform::THookSlot<TPair> Slot;
  EXPECT_EQ(nullptr, Slot.Get().First);
  EXPECT_EQ(nullptr, Slot.Get().Second);

  Slot.Install(SetA);
  const TPair& Held = Slot.Get();
  Slot.Install({B1, nullptr});
  EXPECT_EQ(B1, Slot.Get().First);
  EXPECT_EQ(nullptr, Slot.Get().Second);
  // A set read before a later install is still the set it was.
  EXPECT_EQ(1, Held.First());
  EXPECT_EQ(2, Held.Second());

  Slot.Install({});
  EXPECT_EQ(nullptr, Slot.Get().First);
  EXPECT_EQ(nullptr, Slot.Get().Second);
}

TEST(HookSlot, ReadersOnOtherThreadsSeeEachSetWhole) {
  static constinit platform::THookSlot<TPair> Slot;
  Slot.Install(SetA);
  constexpr int Installs = 2000;
  constexpr int MinReads = 200;
  std::atomic<bool> Done{false};
  std::atomic<int> Torn{0};
  std::vector<std::thread> Readers;
  for (int R = 0; R < 3; ++R)
    Readers.emplace_back([&] {
      int Reads = 0;
      while (!Done.load() || Reads < MinReads) {
        const TPair& Set = Slot.Get();
        const int Sum = Set.First() + Set.Second();
        if (Sum != 3 && Sum != 30) ++Torn;
        ++Reads;
      }
    });
  for (int I = 0; I < Installs; ++I) Slot.Install(I % 2 == 0 ? SetA : SetB);
  Done = true;
  for (std::thread& T : Readers) T.join();
  EXPECT_EQ(0, Torn.load());
  EXPECT_EQ(10, Slot.Get().First());
}
