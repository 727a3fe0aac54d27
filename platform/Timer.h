#pragma once

#include <functional>
#include <memory>

namespace platform {

// A timer whose ticks run on the main thread through the dispatcher. A tick
// that is still waiting to run is not queued twice.
class TTimer {
 public:
  TTimer();
  ~TTimer();
  TTimer(const TTimer&) = delete;
  TTimer& operator=(const TTimer&) = delete;

  unsigned GetInterval() const;
  void SetInterval(unsigned Ms);
  bool GetEnabled() const;
  void SetEnabled(bool Value);
  void SetOnTimer(std::function<void()> Handler);

 private:
  struct TState;
  std::shared_ptr<TState> FState;
};

}  // namespace platform
