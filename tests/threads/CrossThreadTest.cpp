#include <gtest/gtest.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/MainThread.h"
#include "tests/common/Pump.h"
#include "threads/CrossEvent.h"
#include "threads/CrossThread.h"
#include "threads/ThreadUtils.h"

namespace {

// Counts loop turns until terminated; can run one call on the main thread.
class TCounter : public TCrossThread {
 public:
  explicit TCounter(bool Start) : TCrossThread(true) {
    if (Start) WakeUp();
  }
  ~TCounter() override { TerminateAndWait(); }

  std::atomic<int> Turns{0};
  std::atomic<bool> SyncOnMain{false};
  std::atomic<bool> WantSync{false};
  TCrossEvent Running{nullptr, true, false, ""};
  TCrossEvent Go{nullptr, false, false, ""};
  // Set when the worker has taken a Synchronize request, before it asks.
  TCrossEvent SyncTaken{nullptr, true, false, ""};

 protected:
  void Execute() override {
    Running.SetEvent();
    while (!Terminated()) {
      ++Turns;
      if (WantSync.exchange(false)) {
        SyncTaken.SetEvent();
        Synchronize([this] { SyncOnMain = platform::IsMainThread(); });
      }
      Go.WaitFor(5);
    }
  }
};

}  // namespace

TEST(CrossThread, SuspendedUntilWakeUpAndUniqueId) {
  TCounter T(false);
  EXPECT_EQ(T.Running.WaitFor(30), wrTimeout);
  EXPECT_EQ(T.Turns.load(), 0);
  EXPECT_NE(T.GetUniqueID(), 0);
  EXPECT_NE(T.GetUniqueID(), static_cast<std::int64_t>(::syscall(SYS_gettid)));
  T.WakeUp();
  EXPECT_EQ(T.Running.WaitFor(5000), wrSignaled);
}

TEST(CrossThread, NeverStartedThreadIsDestroyedWithoutRunning) {
  std::atomic<bool> Ran{false};
  class TProbe : public TCrossThread {
   public:
    explicit TProbe(std::atomic<bool>& ARan) : TCrossThread(true), FRan(ARan) {}
    ~TProbe() override { TerminateAndWait(); }

   protected:
    void Execute() override { FRan = true; }

   private:
    std::atomic<bool>& FRan;
  };
  delete new TProbe(Ran);  // must not hang or run Execute
  EXPECT_FALSE(Ran.load());
}

TEST(CrossThread, DestructionTerminatesAndWaitsAlsoWhileInSynchronize) {
  auto* T = new TCounter(true);
  ASSERT_EQ(T->Running.WaitFor(5000), wrSignaled);
  T->WantSync = true;
  T->Go.SetEvent();
  // The worker takes the request and blocks in Synchronize until the main
  // thread pumps; destroying it from the main thread must still complete.
  ASSERT_EQ(T->SyncTaken.WaitFor(60000), wrSignaled) << "the worker never took the request";
  delete T;
}

TEST(CrossThread, SynchronizeRunsOnTheMainThread) {
  TCounter T(true);
  ASSERT_EQ(T.Running.WaitFor(5000), wrSignaled);
  T.WantSync = true;
  T.Go.SetEvent();
  EXPECT_TRUE(testsupport::PumpUntil([&] { return T.SyncOnMain.load(); }));
}

TEST(ThreadUtils, ProcessorCountFollowsTheAffinityMask) {
  int Pinned = 0;
  std::thread([&] {
    cpu_set_t One;
    CPU_ZERO(&One);
    CPU_SET(0, &One);
    if (sched_setaffinity(0, sizeof One, &One) == 0) Pinned = ProcessorCount();
  }).join();
  EXPECT_EQ(Pinned, 1);
}

TEST(ThreadUtils, ProcessorCountAndDateTime) {
  EXPECT_GE(ProcessorCount(), 1);
  const TDateTime Now = CurrentDateTime();
  EXPECT_GT(Now, 46000.0);  // after 2025
  EXPECT_LT(Now, 80000.0);
  YieldTimeSlice();
}
