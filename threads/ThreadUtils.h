#pragma once

#include <chrono>
#include <cstdint>

// Days since 30 December 1899, local time; the fraction is the time of day.
using TDateTime = double;

// Processors the process may run on (set bits among the low 32 of its
// affinity mask; the system's count when the query fails).
int ProcessorCount();
// Gives up the time slice on a multiprocessor, sleeps 1 ms otherwise.
void YieldTimeSlice();
// The local time now. The offset from UTC is looked up once per UTC minute
// and thread, not on every call: zones change offset on whole minutes.
TDateTime CurrentDateTime();

namespace platform {
// When something falls due is measured on this clock: setting the wall clock
// or a daylight-saving change must neither make work due nor hold it back.
using TMonoTime = std::chrono::steady_clock::time_point;
TMonoTime MonotonicNow();
// The monotonic instant a time stamp stands for, as the two clocks read now.
// Stamps more than about 160 years away count as that far.
TMonoTime MonotonicOf(TDateTime Stamp);
// Whole milliseconds between A and B, as an absolute difference.
std::int64_t MillisecondsApart(TMonoTime A, TMonoTime B);

// Test seams; each replaces its clock until reset with nullptr.
using TClockFn = TDateTime (*)();
void SetDateTimeSource(TClockFn Fn);
using TMonoClockFn = TMonoTime (*)();
void SetMonotonicSource(TMonoClockFn Fn);
// Microseconds since 1970 UTC: the system time that CurrentDateTime turns
// into local time. Setting it also drops the cached UTC offsets.
using TUnixClockFn = std::int64_t (*)();
void SetUnixTimeSource(TUnixClockFn Fn);
}  // namespace platform
