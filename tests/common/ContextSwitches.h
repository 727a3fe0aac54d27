#pragma once

// Idle cost in tests: how often a thread of this process was switched out,
// voluntarily or not, so far. A thread that sleeps until work comes barely
// moves it; one that polls moves it at its polling rate.

#include <cstdint>
#include <fstream>
#include <string>

namespace testsupport {

inline long ContextSwitches(std::int64_t Tid) {
  std::ifstream Status("/proc/self/task/" + std::to_string(Tid) + "/status");
  std::string Line;
  long Total = 0;
  while (std::getline(Status, Line))
    if (Line.find("ctxt_switches:") != std::string::npos) Total += std::stol(Line.substr(Line.find(':') + 1));
  return Total;
}

}  // namespace testsupport
