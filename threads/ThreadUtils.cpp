#include "threads/ThreadUtils.h"

#include <sched.h>
#include <time.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "platform/System.h"

namespace {

std::atomic<platform::TClockFn> Clock{nullptr};
std::atomic<platform::TMonoClockFn> MonoClock{nullptr};
std::atomic<platform::TUnixClockFn> UnixClock{nullptr};
// Changes with the system time source, so that no thread keeps an offset
// looked up for another one.
std::atomic<unsigned> OffsetGeneration{0};

std::int64_t UnixMicroseconds() {
  if (platform::TUnixClockFn Fn = UnixClock.load()) return Fn();
  timespec Ts;
  clock_gettime(CLOCK_REALTIME, &Ts);
  return static_cast<std::int64_t>(Ts.tv_sec) * 1000000 + Ts.tv_nsec / 1000;
}

std::int64_t FloorDiv(std::int64_t A, std::int64_t B) { return A / B - (A % B < 0 ? 1 : 0); }

// Local time minus UTC at Secs, in seconds. Every zone and daylight-saving
// change takes effect on a whole minute of UTC, so the first call in a new
// minute sees it.
long UtcOffset(time_t Secs) {
  struct TCache {
    std::int64_t Minute = std::numeric_limits<std::int64_t>::min();
    unsigned Generation = 0;
    long Offset = 0;
  };
  thread_local TCache Cache;
  const std::int64_t Minute = FloorDiv(Secs, 60);
  const unsigned Generation = OffsetGeneration.load(std::memory_order_relaxed);
  if (Minute != Cache.Minute || Generation != Cache.Generation) {
    Cache = TCache{Minute, Generation, platform::UtcOffsetAt(Secs)};
  }
  return Cache.Offset;
}

}  // namespace

int ProcessorCount() { return platform::UsableProcessorCount(); }

void YieldTimeSlice() {
  if (ProcessorCount() >= 2)
    sched_yield();
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TDateTime CurrentDateTime() {
  if (platform::TClockFn Fn = Clock.load()) return Fn();
  const std::int64_t Micro = UnixMicroseconds();
  const std::int64_t Secs = FloorDiv(Micro, 1000000);
  const std::int64_t Usec = Micro - Secs * 1000000;
  // Local seconds since the Unix epoch, then shifted to the 1899 origin.
  const double LocalSecs =
      static_cast<double>(Secs) + static_cast<double>(UtcOffset(static_cast<time_t>(Secs)));
  return 25569.0 + (LocalSecs + static_cast<double>(Usec) / 1e6) / 86400.0;
}

namespace platform {

TMonoTime MonotonicNow() {
  if (TMonoClockFn Fn = MonoClock.load()) return Fn();
  return std::chrono::steady_clock::now();
}

TMonoTime MonotonicOf(TDateTime Stamp) {
  // Far enough for any stamp of this program (0 is 1899), near enough that
  // the instant and its distance from now stay inside the clock's range.
  constexpr double MaxDays = 60000.0;
  const TMonoTime Now = MonotonicNow();
  double Days = CurrentDateTime() - Stamp;
  if (std::isnan(Days) || Days > MaxDays) Days = MaxDays;
  if (Days < -MaxDays) Days = -MaxDays;
  // Whole microseconds, so that a day fraction's rounding noise does not
  // turn 1000 ms into 999.
  return Now - std::chrono::microseconds(std::llround(Days * 86400e6));
}

std::int64_t MillisecondsApart(TMonoTime A, TMonoTime B) {
  const auto Apart = A < B ? B - A : A - B;
  return std::chrono::duration_cast<std::chrono::milliseconds>(Apart).count();
}

void SetDateTimeSource(TClockFn Fn) { Clock.store(Fn); }

void SetMonotonicSource(TMonoClockFn Fn) { MonoClock.store(Fn); }

void SetUnixTimeSource(TUnixClockFn Fn) {
  UnixClock.store(Fn);
  OffsetGeneration.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace platform
