#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/ports/ControllerProbe.h"

namespace ports {

// Probes a list of ports one after the other on a thread of its own, so that
// whoever started it stays responsive. Each result is reported as it comes,
// on that thread; cancelling lets the probe under way finish (one exchange
// at most) and starts no other.
class TControllerSearch {
 public:
  using TOnResult = std::function<void(std::size_t Index, const TProbeResult& Result)>;
  using TOnDone = std::function<void(bool Cancelled)>;

  TControllerSearch() = default;
  ~TControllerSearch();
  TControllerSearch(const TControllerSearch&) = delete;
  TControllerSearch& operator=(const TControllerSearch&) = delete;

  // Ends a search still running first.
  void Start(std::vector<std::string> Paths, const TControllerProbe::TSettings& Settings, TOnResult OnResult,
             TOnDone OnDone);
  void Cancel() { FCancel = true; }
  // Cancels and waits for the thread (one probe at most).
  void Stop();

 private:
  std::atomic<bool> FCancel{false};
  std::thread FThread;
};

}  // namespace ports
