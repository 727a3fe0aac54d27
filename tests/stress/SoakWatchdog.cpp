/*
 * A second thread wakes about once a second and compares the counter that Doing raises with the
 * value it last saw. Once the counter has stood still for FLimit, it prints the latest step and
 * aborts the process.
 */
#include "tests/stress/SoakWatchdog.h"

#include <cstdio>
#include <cstdlib>

namespace soak {

TWatchdog::TWatchdog(std::chrono::seconds Limit) : FLimit(Limit), FThread([this] { Run(); }) {}

TWatchdog::~TWatchdog() {
  {
    std::lock_guard<std::mutex> L(FLock);
    FStop = true;
  }
  FWake.notify_all();
  FThread.join();
}

void TWatchdog::Doing(const char* What) {
  // The step is stored before the count, so whoever sees the new count sees this step or a later
  // one.
  FDoing.store(What);
  FProgress.fetch_add(1);
}

void TWatchdog::Run() {
  using TClock = std::chrono::steady_clock;
  std::unique_lock<std::mutex> L(FLock);
  std::uint64_t Seen = FProgress.load();
  TClock::time_point Since = TClock::now();
  while (!FStop) {
    FWake.wait_for(L, std::chrono::seconds(1));
    const std::uint64_t Now = FProgress.load();
    if (Now != Seen) {
      Seen = Now;
      Since = TClock::now();
    } else if (!FStop && TClock::now() - Since >= FLimit) {
      std::fprintf(stderr,
                   "soak: FAILED: deadlock: the main loop made no progress for %lld s (stuck in: %s)\n",
                   static_cast<long long>(FLimit.count()), FDoing.load());
      std::fflush(stderr);
      std::abort();
    }
  }
}

}  // namespace soak
