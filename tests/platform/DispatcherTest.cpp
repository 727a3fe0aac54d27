/*
 * Checks how work from other threads reaches the main thread through blocking calls, queued calls,
 * a message sink and a timer. The thread running the tests is the main thread, and handed-over
 * work runs while it pumps with CheckSynchronize or PumpUntil. Results come back through atomics,
 * or through plain variables that are read after the worker has been joined or that the main
 * thread alone touches.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/MainThread.h"
#include "platform/MessageSink.h"
#include "platform/Timer.h"
#include "tests/common/Pump.h"

using testsupport::PumpUntil;

TEST(Dispatcher, SynchronizeRunsOnMainAndBlocksTheWorker) {
  ASSERT_TRUE(platform::IsMainThread());
  std::atomic<bool> RanOnMain{false}, WorkerPassed{false}, Finished{false};
  std::thread Worker([&] {
    platform::Synchronize([&] {
      RanOnMain = platform::IsMainThread();
      // The worker is still inside Synchronize while this runs.
      EXPECT_FALSE(WorkerPassed.load());
    });
    WorkerPassed = true;
    Finished = true;
  });
  // Pump before joining: the worker stays blocked inside Synchronize until the main thread runs
  // its call, so joining first would deadlock.
  EXPECT_TRUE(PumpUntil([&] { return Finished.load(); }));
  Worker.join();
  EXPECT_TRUE(RanOnMain.load());
}

TEST(Dispatcher, SynchronizeRaisesTheMethodsExceptionInTheWorker) {
  std::atomic<bool> Caught{false}, Finished{false};
  std::thread Worker([&] {
    try {
      // The lambda throws on the main thread, yet the exception has to surface here, in the thread
      // that asked for the call.
      platform::Synchronize([] { throw std::runtime_error("boom"); });
    } catch (const std::runtime_error& E) {
      Caught = std::string(E.what()) == "boom";
    }
    Finished = true;
  });
  EXPECT_TRUE(PumpUntil([&] { return Finished.load(); }));
  Worker.join();
  EXPECT_TRUE(Caught.load());
}

TEST(Dispatcher, CheckSynchronizeIsBoundedAndRunsQueuedCallsInOrder) {
  const auto T0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(platform::CheckSynchronize(20));
  // With nothing queued the call waits out its 20 ms and returns false. The limit of 15 leaves
  // some slack for timing.
  EXPECT_GE(std::chrono::steady_clock::now() - T0, std::chrono::milliseconds(15));

  std::vector<int> Order;
  std::thread Worker([&] {
    platform::Queue([&] { Order.push_back(1); });
    platform::Queue([&] { Order.push_back(2); });
  });
  // Joining first works here because Queue does not wait for its call to run. Both calls are then
  // pending, and one pump runs them in order.
  Worker.join();
  EXPECT_TRUE(platform::CheckSynchronize(0));
  EXPECT_EQ(Order, (std::vector<int>{1, 2}));
  EXPECT_FALSE(platform::CheckSynchronize(0));

  // Starts as true, so the false checked below can only come from the call.
  bool OffMain = true;
  std::thread([&] { OffMain = platform::CheckSynchronize(0); }).join();
  EXPECT_FALSE(OffMain);  // only the main thread pumps
}

TEST(Dispatcher, AQueuedCallThatThrowsLosesNothing) {
  std::vector<int> Ran;
  platform::Queue([] { throw std::runtime_error("first"); });
  platform::Queue([&] { Ran.push_back(2); });
  // The exception leaves the pump on the main thread. The second call stays queued, and the next
  // pump runs it and returns true.
  EXPECT_THROW(platform::CheckSynchronize(0), std::runtime_error);
  EXPECT_TRUE(platform::CheckSynchronize(0));
  EXPECT_EQ(Ran, (std::vector<int>{2}));
}

TEST(MessageSink, DeliversInOrderOnMainAndNeverAfterDestruction) {
  std::vector<std::uintptr_t> Got;
  std::vector<std::uintptr_t> Dropped;
  {
    // The first callback takes delivered messages, the second those still pending when the sink is
    // destroyed.
    platform::TMessageSink Sink([&](platform::TMessage& M) { Got.push_back(M.WParam); },
                                [&](const platform::TMessage& M) { Dropped.push_back(M.WParam); });
    EXPECT_NE(Sink.Handle(), 0u);
    std::thread([&] {
      Sink.PostMessage(0x0523, 1, 0);
      Sink.PostMessage(0x0523, 2, 0);
    }).join();
    EXPECT_TRUE(PumpUntil([&] { return Got.size() == 2; }));
    // Nothing pumps between this post and the end of the scope, so message 3 must end up in
    // Dropped. The pump after the scope would expose a late delivery.
    Sink.PostMessage(0x0523, 3, 0);
  }
  platform::CheckSynchronize(0);
  EXPECT_EQ(Got, (std::vector<std::uintptr_t>{1, 2}));
  EXPECT_EQ(Dropped, (std::vector<std::uintptr_t>{3}));
}

TEST(Timer, TicksOnTheMainThreadOnlyWhileEnabled) {
  platform::TTimer Timer;
  std::atomic<int> Ticks{0};
  bool AllOnMain = true;
  Timer.SetInterval(10);
  Timer.SetOnTimer([&] {
    AllOnMain = AllOnMain && platform::IsMainThread();
    ++Ticks;
  });
  // The interval and handler are set but the timer is not enabled, so a wait of four intervals
  // must bring no tick.
  platform::CheckSynchronize(40);
  EXPECT_EQ(Ticks.load(), 0);
  Timer.SetEnabled(true);
  EXPECT_TRUE(PumpUntil([&] { return Ticks >= 3; }));
  Timer.SetEnabled(false);
  platform::CheckSynchronize(0);  // a tick queued before disabling does nothing
  // Read after the leftover tick has been drained, so the count must hold still through the next
  // five intervals.
  const int After = Ticks;
  platform::CheckSynchronize(50);
  EXPECT_EQ(Ticks.load(), After);
  EXPECT_TRUE(AllOnMain);
}
