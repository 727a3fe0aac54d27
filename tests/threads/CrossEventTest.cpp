#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "threads/CrossEvent.h"

TEST(CrossEvent, WaitResultsAndResetModes) {
  TCrossEvent Auto(nullptr, false, false, "");
  EXPECT_EQ(Auto.WaitFor(0), wrTimeout);
  EXPECT_TRUE(Auto.SetEvent());
  EXPECT_EQ(Auto.WaitFor(0), wrSignaled);
  EXPECT_EQ(Auto.WaitFor(0), wrTimeout);  // released one waiter, reset itself

  TCrossEvent Manual(nullptr, true, true, "ignored name");
  EXPECT_EQ(Manual.WaitFor(0), wrSignaled);
  EXPECT_EQ(Manual.WaitFor(0), wrSignaled);  // stays signalled
  EXPECT_TRUE(Manual.ResetEvent());
  EXPECT_EQ(Manual.WaitFor(0), wrTimeout);
}

// Each signal releases one waiter, whenever the waiters came to wait: a
// signal given before anyone waits stays until one takes it.
TEST(CrossEvent, AutomaticResetReleasesExactlyOneOfTwoWaiters) {
  TCrossEvent Ev(nullptr, false, false, "");
  TCrossEvent Released(nullptr, false, false, "");
  std::atomic<int> Count{0};
  auto Waiter = [&] {
    if (Ev.WaitFor(60000) != wrSignaled) return;
    ++Count;
    Released.SetEvent();
  };
  std::thread A(Waiter), B(Waiter);
  Ev.SetEvent();
  EXPECT_EQ(Released.WaitFor(60000), wrSignaled);
  // A second release would show within this pause.
  EXPECT_EQ(Released.WaitFor(100), wrTimeout);
  EXPECT_EQ(Count.load(), 1);
  Ev.SetEvent();
  A.join();
  B.join();
  EXPECT_EQ(Count.load(), 2);
}

TEST(CrossEvent, WaiterReleasedFromAnotherThread) {
  TCrossEvent Ev(nullptr, true, false, "");
  TCrossEvent Started(nullptr, true, false, "");
  TWaitResult Result = wrError;
  std::thread T([&] {
    Started.SetEvent();
    Result = Ev.WaitFor(INFINITE);
  });
  ASSERT_EQ(Started.WaitFor(5000), wrSignaled);
  Ev.SetEvent();
  T.join();
  EXPECT_EQ(Result, wrSignaled);
}
