#include "threads/ThreadUtils.h"

#include <sched.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {
std::atomic<platform::TClockFn> Clock{nullptr};
}

int ProcessorCount() {
  cpu_set_t Set;
  CPU_ZERO(&Set);
  if (sched_getaffinity(0, sizeof Set, &Set) == 0) {
    int N = 0;
    for (int I = 0; I < 32; ++I)
      if (CPU_ISSET(I, &Set)) ++N;
    if (N > 0) return N;
  }
  long N = sysconf(_SC_NPROCESSORS_ONLN);
  return N > 0 ? static_cast<int>(N) : 1;
}

void YieldTimeSlice() {
  if (ProcessorCount() >= 2)
    sched_yield();
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TDateTime CurrentDateTime() {
  if (platform::TClockFn Fn = Clock.load()) return Fn();
  timeval Tv;
  gettimeofday(&Tv, nullptr);
  time_t Secs = Tv.tv_sec;
  tm Local;
  localtime_r(&Secs, &Local);
  // Local seconds since the Unix epoch, then shifted to the 1899 origin.
  const double LocalSecs = static_cast<double>(Secs) + static_cast<double>(Local.tm_gmtoff);
  return 25569.0 + (LocalSecs + Tv.tv_usec / 1e6) / 86400.0;
}

namespace platform {
void SetDateTimeSource(TClockFn Fn) { Clock.store(Fn); }
}  // namespace platform
