#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

// What the stack asks of the operating system about threads and the clock.
// One source per system provides it (SystemPosix.cpp, SystemWindows.cpp),
// chosen by the build, so that callers stay the same on both.
namespace platform {

// The system's id of the calling thread: the one debuggers and process
// listings show.
std::int64_t CurrentThreadId();

// The processors this process may run on, at least 1.
int UsableProcessorCount();

// Local time minus UTC at Secs (seconds since the Unix epoch), in seconds.
long UtcOffsetAt(std::time_t Secs);

// Raises the thread ThreadId (a CurrentThreadId) above the normal priority.
// Best effort: without the right to do so it stays where it is.
void RaiseThreadPriority(std::int64_t ThreadId);

// The system's text for the C library's error number Code, without the
// number; nullptr for a number it does not know.
const char* ErrorDescription(int Code);

// The user's locale's short month names, January first; empty where the
// system gives none.
std::vector<std::string> LocalShortMonthNames();

}  // namespace platform
