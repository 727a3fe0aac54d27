#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace soak {

// Aborts the process with a message when the main loop stops making
// progress for Limit: a deadlock shows as a clear failure, not a hang.
class TWatchdog {
 public:
  explicit TWatchdog(std::chrono::seconds Limit);
  ~TWatchdog();
  TWatchdog(const TWatchdog&) = delete;
  TWatchdog& operator=(const TWatchdog&) = delete;

  // What the main loop is about to do (a string literal); counts as progress.
  void Doing(const char* What);

 private:
  void Run();

  std::chrono::seconds FLimit;
  std::atomic<std::uint64_t> FProgress{0};
  std::atomic<const char*> FDoing{"starting"};
  std::mutex FLock;
  std::condition_variable FWake;
  bool FStop = false;
  std::thread FThread;
};

}  // namespace soak
