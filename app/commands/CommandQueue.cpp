/*
 * Passes device commands from the UI thread to one worker thread. Submit queues a command,
 * StartNext hands the front one over through FNext, and Work executes it; its Finished signal
 * leads to Ended, which drops it and starts the next. FQueued and its counters belong to the UI
 * thread, while FNext and FQuit are shared under FLock.
 */
#include "app/commands/CommandQueue.h"

#include <QApplication>

#include "app/shell/EventLoopDispatch.h"

namespace {

TCommandQueue* Instance = nullptr;

// Commands waiting behind the one that runs; beyond that the line is too
// slow for what is asked of it, and more presses are not taken.
constexpr std::size_t MostWaiting = 8;

}  // namespace

namespace app {

TCommandQueue* Commands() { return Instance; }
void SetCommands(TCommandQueue* Queue) { Instance = Queue; }

}  // namespace app

// The thread starts right here; FWorker is declared last so that the lock, FWake and FNext exist
// before Work uses them.
TCommandQueue::TCommandQueue(QObject* Parent) : QObject(Parent), FWorker([this] { Work(); }) {}

TCommandQueue::~TCommandQueue() {
  Shutdown();
  if (Instance == this) Instance = nullptr;
}

TDeviceCommand* TCommandQueue::Submit(std::unique_ptr<TDeviceCommand> Command) {
  const bool Operator = Command->Kind() == TDeviceCommand::TKind::Operator;
  {
    std::lock_guard<std::mutex> L(FLock);
    if (FQuit) return nullptr;
  }
  if (Operator ? Busy() : Running()) return nullptr;
  // A press repeated while the first one still waits adds nothing.
  for (std::size_t I = 1; I < FQueued.size(); ++I)
    if (FQueued[I]->SameAs(*Command)) return nullptr;
  // The size includes the running command: with one running and eight waiting it is 9, and another
  // is refused.
  if (FQueued.size() > MostWaiting) return nullptr;
  TDeviceCommand* C = Command.get();
  connect(C, &TDeviceCommand::Finished, this, [this, C] { Ended(C); });
  connect(C, &TDeviceCommand::AfterFinished, this, [this, C] {
    if (C->Kind() == TDeviceCommand::TKind::Operator) emit BusyChanged(Busy());
    if (FQueued.empty()) emit Idle();
  });
  FQueued.push_back(std::move(Command));
  // Only the first operator command sets the cursor and only the last one restores it, so
  // overrides never stack.
  if (Operator && FOperator++ == 0) QApplication::setOverrideCursor(Qt::WaitCursor);
  if (Operator && C->Exclusive()) ++FExclusive;
  if (Operator) emit BusyChanged(Busy());
  if (FQueued.size() == 1) StartNext();
  return C;
}

void TCommandQueue::StartNext() {
  if (FQueued.empty()) return;
  std::lock_guard<std::mutex> L(FLock);
  FNext = FQueued.front().get();
  FWake.notify_one();
}

void TCommandQueue::Ended(TDeviceCommand* Command) {
  if (FQueued.empty() || FQueued.front().get() != Command) return;
  std::unique_ptr<TDeviceCommand> Done = std::move(FQueued.front());
  FQueued.pop_front();
  // Those who listen to it have had its end; it goes once they are back.
  Done.release()->deleteLater();
  // Command can still be read: deleteLater destroys it only once control is back in the event
  // loop.
  if (Command->Kind() == TDeviceCommand::TKind::Operator) {
    if (Command->Exclusive()) --FExclusive;
    if (--FOperator == 0) QApplication::restoreOverrideCursor();
  }
  StartNext();
}

void TCommandQueue::Work() {
  for (;;) {
    TDeviceCommand* C = nullptr;
    {
      std::unique_lock<std::mutex> L(FLock);
      FWake.wait(L, [this] { return FQuit || FNext != nullptr; });
      if (FQuit) return;
      C = std::exchange(FNext, nullptr);
    }
    C->Execute([C](std::function<void()> Fn) { app::PostTo(C, std::move(Fn)); });
  }
}

void TCommandQueue::Shutdown() {
  for (const std::unique_ptr<TDeviceCommand>& C : FQueued) C->Cancel();
  {
    std::lock_guard<std::mutex> L(FLock);
    FQuit = true;
    FWake.notify_one();
  }
  // Joined with FLock released, as the worker needs it to see FQuit, and before the clear, as
  // Execute may still use its command.
  if (FWorker.joinable()) FWorker.join();
  FQueued.clear();
  FExclusive = 0;
  if (FOperator > 0) {
    FOperator = 0;
    QApplication::restoreOverrideCursor();
  }
}
