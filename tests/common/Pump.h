#pragma once

// Helpers shared by the test programs: pumping the main thread with a bound,
// and catching the message of an expected exception.

#include <chrono>
#include <functional>
#include <string>

#include "platform/Exception.h"
#include "platform/MainThread.h"

namespace testsupport {

// Runs the main thread's pending calls until Done() holds or the bound passes.
inline bool PumpUntil(const std::function<bool()>& Done, int BoundMs = 5000) {
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(BoundMs);
  while (!Done()) {
    if (std::chrono::steady_clock::now() >= Deadline) return Done();
    platform::CheckSynchronize(1);
  }
  return true;
}

// The message of the Exception that Fn raises, or "(no exception)".
inline std::string ExceptionMessage(const std::function<void()>& Fn) {
  try {
    Fn();
  } catch (const Exception& E) {
    return E.what();
  }
  return "(no exception)";
}

}  // namespace testsupport
