#pragma once

#include <QObject>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "app/commands/DeviceCommand.h"

// The one line's commands, carried out one at a time and in order by one
// worker thread. Here alone is decided which command is taken: the
// operator's queue up, but none while an exclusive one is queued or running,
// none that repeats one still waiting, and a few at most; the program's own
// only when nothing else is queued. The UI thread never
// waits for the worker, but when the queue ends.
class TCommandQueue : public QObject {
  Q_OBJECT

 public:
  explicit TCommandQueue(QObject* Parent = nullptr);
  ~TCommandQueue() override;

  // Queues Command, or refuses it (answers nullptr and drops it). The queue
  // owns what it queued until its Finished has been signalled.
  TDeviceCommand* Submit(std::unique_ptr<TDeviceCommand> Command);

  // Whether the operator's commands are refused now: an exclusive one is
  // queued or running.
  bool Busy() const { return FExclusive > 0; }
  // Whether any command is queued or running.
  bool Running() const { return !FQueued.empty(); }
  // The command being carried out, if any.
  TDeviceCommand* Current() const { return FQueued.empty() ? nullptr : FQueued.front().get(); }

  // Cancels every command and waits for the exchange in flight (at exit).
  void Shutdown();

 signals:
  // A command was taken or has ended, once its own listeners are done.
  void BusyChanged(bool Busy);
  // The last queued command has ended, and its listeners are done.
  void Idle();

 private:
  void StartNext();
  void Ended(TDeviceCommand* Command);
  void Work();

  // UI thread: queued commands, the first one running.
  std::deque<std::unique_ptr<TDeviceCommand>> FQueued;
  int FOperator = 0;
  int FExclusive = 0;

  // Shared with the worker.
  std::mutex FLock;
  std::condition_variable FWake;
  TDeviceCommand* FNext = nullptr;
  bool FQuit = false;
  std::thread FWorker;
};

namespace app {

// The program's queue, or nullptr outside the main window's lifetime.
TCommandQueue* Commands();
void SetCommands(TCommandQueue* Queue);

}  // namespace app
