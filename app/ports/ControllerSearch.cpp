/*
 * Runs the port probes in sequence on a worker thread and reports through callbacks called on that
 * thread.
 */
#include "app/ports/ControllerSearch.h"

namespace ports {

// A std::thread destroyed while joinable would end the program.
TControllerSearch::~TControllerSearch() { Stop(); }

void TControllerSearch::Stop() {
  FCancel = true;
  if (FThread.joinable()) FThread.join();
}

void TControllerSearch::Start(std::vector<std::string> Paths, const TControllerProbe::TSettings& Settings,
                              TOnResult OnResult, TOnDone OnDone) {
  // The flag is cleared only after the old thread has been joined; otherwise that thread could
  // miss its cancel. The callbacks must not call Start or Stop, since the thread would then join
  // itself.
  Stop();
  FCancel = false;
  FThread = std::thread(
      [this, Paths = std::move(Paths), Settings, OnResult = std::move(OnResult), OnDone = std::move(OnDone)] {
        for (std::size_t I = 0; I < Paths.size(); ++I) {
          if (FCancel) break;
          const TProbeResult R = TControllerProbe::Probe(Paths[I], Settings);
          if (OnResult) OnResult(I, R);
        }
        if (OnDone) OnDone(FCancel.load());
      });
}

}  // namespace ports
