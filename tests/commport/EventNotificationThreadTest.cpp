/*
 * Checks how queued port events are delivered: on which thread, in what order, with which sender,
 * and what becomes of them when the notification thread ends or a listener leaves. Handlers record
 * their calls in a mutex-guarded receiver, because some run on the main thread and others on the
 * notification thread. Each test calls WakeUp and WaitInit before it posts, and pumps where it
 * expects deliveries on the main thread.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "PortTestSupport.h"
#include "commport/EventNotificationThread.h"
#include "platform/Component.h"
#include "platform/Exception.h"
#include "tests/common/ContextSwitches.h"

using namespace porttest;

namespace {

// Got, Threads and Senders grow together under Lock, so one index describes the same call in all
// three.
struct TReceiver : TObject {
  std::mutex Lock;
  std::vector<std::string> Got;
  std::vector<std::thread::id> Threads;
  std::vector<TObject*> Senders;

  void Note(const std::string& What, TObject* Sender) {
    std::lock_guard<std::mutex> G(Lock);
    Got.push_back(What);
    Threads.push_back(std::this_thread::get_id());
    Senders.push_back(Sender);
  }
  void Error(TIOResult E) { Note("error" + std::to_string(E), nullptr); }
  // Notes the call before throwing, so it still counts; the events posted behind it are expected
  // to arrive regardless.
  void Failing(TIOResult) {
    Note("failing", nullptr);
    throw Exception("handler failed");
  }
  void Event(TObject* Sender) { Note("event", Sender); }
  std::size_t Count() {
    std::lock_guard<std::mutex> G(Lock);
    return Got.size();
  }
};

TEST(EventNotificationThread, DeliversInPostingOrderOnTheRightThread) {
  TComponent Owner(nullptr);
  TEventNotificationThread Thread(true, &Owner);
  Thread.WakeUp();
  Thread.WaitInit();
  TReceiver R;
  // Posted from a worker that goes on without waiting for any delivery.
  TWorker Raiser([&] {
    Thread.DoCommErrorEvent(TCommPortErrorEvent(&R, &TReceiver::Failing), iorTimeOut, false);
    Thread.DoCommErrorEvent(TCommPortErrorEvent(&R, &TReceiver::Error), iorTimeOut, false);
    Thread.DoCommErrorEvent(TCommPortErrorEvent(&R, &TReceiver::Error), iorPortError, true);
    Thread.DoCommPortEvent(TNotifyEvent(&R, &TReceiver::Event), true);
    Thread.DoCommPortEvent(TNotifyEvent(&R, &TReceiver::Event), false);
    // An empty handler leaves no entry, so six posts give a count of five.
    Thread.DoCommPortEvent(nullptr, false);
  });
  ASSERT_TRUE(Raiser.Wait(2000));
  ASSERT_TRUE(PumpUntil([&] { return R.Count() == 5; }));

  std::lock_guard<std::mutex> G(R.Lock);
  EXPECT_EQ(R.Got, (std::vector<std::string>{"failing", "error1", "error4", "event", "event"}));
  const auto Main = std::this_thread::get_id();
  for (int I = 0; I < 4; ++I) EXPECT_EQ(R.Threads[I], Main) << I;
  EXPECT_EQ(R.Senders[3], &Owner);
  // lParam 0: run on the notification thread itself, with no sender.
  EXPECT_NE(R.Threads[4], Main);
  EXPECT_EQ(R.Senders[4], nullptr);
}

using testsupport::ContextSwitches;

TEST(EventNotificationThread, SleepsWhileIdleAndEndsPromptly) {
  TComponent Owner(nullptr);
  auto Thread = std::make_unique<TEventNotificationThread>(true, &Owner);
  Thread->WakeUp();
  Thread->WaitInit();
  // The baseline is taken after WaitInit, so that switches during startup are not counted.
  const long Before = ContextSwitches(Thread->GetUniqueID());
  // Nobody sets this event, so the wait simply lasts its 300 ms.
  TCrossEvent Idle(nullptr, true, false, "");
  Idle.WaitFor(300);
  // A 1 ms poll would have woken it about 300 times.
  EXPECT_LE(ContextSwitches(Thread->GetUniqueID()) - Before, 3);

  TReceiver R;
  // Meant for the main thread, which does not pump again here, so the event is still undelivered
  // at the reset.
  Thread->DoCommErrorEvent(TCommPortErrorEvent(&R, &TReceiver::Error), iorTimeOut, true);
  const auto Start = Clock::now();
  Thread.reset();  // undelivered events are dropped and freed
  EXPECT_LT(MsSince(Start), 1000);
}

// A driver that leaves its port: its queued handlers never run, and one
// that is running is waited out; other listeners are not touched.
TEST(EventNotificationThread, ForgetListenerDropsQueuedHandlersAndWaitsOutTheRunningOne) {
  TComponent Owner(nullptr);
  TEventNotificationThread Thread(true, &Owner);
  Thread.WakeUp();
  Thread.WaitInit();
  struct TBlocking : TReceiver {
    TCrossEvent Entered{nullptr, true, false, ""};
    TCrossEvent Release{nullptr, true, false, ""};
    // Set as the last step of Block, so true proves that the handler ran to its end.
    std::atomic<bool> Left{false};
    void Block(TObject* Sender) {
      Note("block", Sender);
      Entered.SetEvent();
      Release.WaitFor(5000);
      Left = true;
    }
  } Leaving;
  TReceiver Staying;
  const void* L1 = &Leaving;
  const void* L2 = &Staying;
  // Block occupies the notification thread, which keeps the two posts behind it queued.
  Thread.DoCommPortEvent(TNotifyEvent(&Leaving, &TBlocking::Block), false, L1);
  Thread.DoCommPortEvent(TNotifyEvent(static_cast<TReceiver*>(&Leaving), &TReceiver::Event), false, L1);
  Thread.DoCommPortEvent(TNotifyEvent(&Staying, &TReceiver::Event), false, L2);
  ASSERT_EQ(wrSignaled, Leaving.Entered.WaitFor(5000));

  std::atomic<bool> Forgotten{false};
  // ForgetListener blocks until Block ends, so it needs a thread other than the one that sets
  // Release.
  TWorker Leaver([&] {
    Thread.ForgetListener(L1);
    Forgotten = true;
  });
  // It cannot return while the handler runs.
  EXPECT_FALSE(Leaver.Wait(50));
  EXPECT_FALSE(Forgotten.load());
  Leaving.Release.SetEvent();
  ASSERT_TRUE(Leaver.Wait(5000));
  EXPECT_TRUE(Leaving.Left.load());
  // Staying's event was queued behind Leaving's second one, so once it has arrived, a handler that
  // had not been dropped would already have been counted.
  ASSERT_TRUE(PumpUntil([&] { return Staying.Count() == 1; }));
  EXPECT_EQ(Leaving.Count(), 1u);  // only the handler that was running
}

}  // namespace
