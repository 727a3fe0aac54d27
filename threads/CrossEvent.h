#pragma once

#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>

#include "platform/Object.h"

enum TWaitResult { wrSignaled, wrTimeout, wrAbandoned, wrError };

// The largest Cardinal: waits for ever.
constexpr std::uint32_t INFINITE = std::numeric_limits<std::uint32_t>::max();

// An event object with manual or automatic reset, private to the process.
// A TObject, so that it can travel as an object reference (a packet's Res1).
class TCrossEvent : public TObject {
 public:
  TCrossEvent(void* EventAttributes, bool AManualReset, bool InitialState, const std::string& Name);
  ~TCrossEvent() override = default;
  TCrossEvent(const TCrossEvent&) = delete;
  TCrossEvent& operator=(const TCrossEvent&) = delete;

  bool ResetEvent();
  bool SetEvent();
  TWaitResult WaitFor(std::uint32_t Timeout);

 private:
  bool FManualReset;
  // The event itself: a flag guarded by a mutex, waited on through a
  // condition variable.
  struct {
    std::mutex Lock;
    std::condition_variable Cv;
    bool Signalled = false;
  } FEvent;
};
