#pragma once

// Days since 30 December 1899, local time; the fraction is the time of day.
using TDateTime = double;

// Processors the process may run on (set bits among the low 32 of its
// affinity mask; the system's count when the query fails).
int ProcessorCount();
// Gives up the time slice on a multiprocessor, sleeps 1 ms otherwise.
void YieldTimeSlice();
TDateTime CurrentDateTime();

namespace platform {
// Test seam for time stamps: replaces the clock until reset with nullptr.
using TClockFn = TDateTime (*)();
void SetDateTimeSource(TClockFn Fn);
}  // namespace platform
