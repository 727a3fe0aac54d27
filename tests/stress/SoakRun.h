#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/stress/SoakChecks.h"
#include "tests/stress/SoakWatchdog.h"

class TDataModule1;
class TObject;
class TPLCTagNumber;

namespace soak {

// One soak run on the main thread: what the windows and the operator do
// with the device module, interleaved, and the checks on every outcome.
class TSoakRun {
 public:
  using TClock = std::chrono::steady_clock;

  // Faults: the share of answers (percent) that the simulator spoils.
  TSoakRun(TDataModule1& Module, const std::string& Port, int Faults, std::uint32_t Seed,
           TWatchdog& Watchdog);

  // False with the failures printed when a check failed.
  bool Run(std::chrono::seconds Duration);

 private:
  struct TCounts {
    std::uint32_t Ok = 0, Errors = 0;
  };

  void Fail(const std::string& What);
  int Pick(int Low, int High) { return std::uniform_int_distribution<int>(Low, High)(FRandom); }
  TClock::time_point In(int LowMs, int HighMs) {
    return TClock::now() + std::chrono::milliseconds(Pick(LowMs, HighMs));
  }

  // One synchronous request on T; answers whether it succeeded.
  bool Request(TPLCTagNumber* T, bool Write, double Value);
  void OpenPort();
  void StatusTick();
  void Burst();
  void EditorTick();
  void Monitors(bool On);
  void Repaint();
  void CheckScanning(TClock::time_point Now);
  void Sample(TClock::time_point Now);
  void CheckPortEvents();
  void Opened(TObject*) { ++FOpenedEvents; }
  void Closed(TObject*) { ++FClosedEvents; }
  void Lost(TObject*) { ++FOtherEvents; }

  TDataModule1& M;
  std::string FPort;
  bool FMostAnswer;
  std::mt19937 FRandom;
  TWatchdog& W;
  std::vector<TPLCTagNumber*> FParams, FScanned;
  std::map<TPLCTagNumber*, TParamModel> FModel;
  std::vector<std::string> FFailures;

  TClock::time_point FEnd{};
  bool FMonitorsOn = false;
  // The editor's mode selection (the controller's factory mode at first).
  int FMode = 1;
  // The synchronous requests made on each tag.
  struct TMade {
    std::uint64_t Reads = 0, Writes = 0, Good = 0;
  };
  std::map<TPLCTagNumber*, TMade> FMade;
  std::uint64_t FReads = 0, FWrites = 0, FGood = 0, FBad = 0, FOpens = 0, FCloses = 0;
  // The port's own events, as the main thread received them.
  std::uint64_t FOpenedEvents = 0, FClosedEvents = 0, FOtherEvents = 0;
  TClock::duration FLongest{};
  std::string FLongestWhat;
  // Scanning's progress: the summed counters of the scanned tags, and how
  // long the port has been open with the monitors on since they moved.
  std::uint64_t FScanTotal = 0, FScanGood = 0;
  TClock::duration FScanStill{};
  // Each scanned tag takes a value about once per update interval while
  // the port is open and the monitors are on, and once more when the port
  // closes or the scan starts: its counters count those, not wake-ups.
  TClock::duration FScanOpen{};
  std::uint64_t FScanStarts = 0;
  TClock::time_point FLastScanCheck{};
  // Resources: after the warm-up, and the latest, both with the port open.
  bool FWarm = false;
  TClock::time_point FWarmAt{};
  TResources FFirst, FLast;
};

}  // namespace soak
