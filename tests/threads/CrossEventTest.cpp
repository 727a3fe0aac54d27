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

TEST(CrossEvent, AutomaticResetReleasesExactlyOneOfTwoWaiters) {
  TCrossEvent Ev(nullptr, false, false, "");
  std::atomic<int> Released{0};
  auto Waiter = [&] {
    if (Ev.WaitFor(200) == wrSignaled) ++Released;
  };
  std::thread A(Waiter), B(Waiter);
  Ev.SetEvent();
  A.join();
  B.join();
  EXPECT_EQ(Released.load(), 1);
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
