// tarnvik-soak SECONDS [--faults PERCENT] [--seed N]: the program's device
// module against the controller simulator, whose line spoils a share of the
// answers, for SECONDS. On the main thread, interleaved as the windows do it:
// both monitors' scanning, the status tick's reads once a second, bursts of
// parameter writes with a read-back of all 21 values, and the port closed and
// reopened every few seconds. Exits 1 with a message when a request outlives
// its bound, the main loop stalls, a counter does not add up, a value read
// good is one the controller cannot hold, or memory or descriptors grow.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <random>
#include <string>

#include "app/device/DataModule1.h"
#include "platform/MainThread.h"
#include "tags/TagMananger.h"
#include "tests/stress/SoakChecks.h"
#include "tests/stress/SoakRun.h"
#include "tests/stress/SoakWatchdog.h"
#include "tests/support/TestSupport.h"

namespace {

// The main loop may wait on one request for its whole bound; far longer
// without a step is a deadlock.
constexpr auto StallLimit = std::chrono::seconds(90);

bool ParseNumber(const char* Text, long Min, long Max, long& Out) {
  char* End = nullptr;
  const long V = std::strtol(Text, &End, 10);
  if (*Text == 0 || *End != 0 || V < Min || V > Max) return false;
  Out = V;
  return true;
}

const char* Usage =
    "Usage: tarnvik-soak SECONDS [--faults PERCENT] [--seed N]\n"
    "Runs the device module against the controller simulator for SECONDS, with\n"
    "PERCENT (default 10) of the answers spoilt; exits 1 when a check fails.\n";

}  // namespace

int main(int argc, char** argv) {
  long Duration = -1, Faults = 10, Seed = -1;
  for (int I = 1; I < argc; ++I) {
    const std::string Arg = argv[I];
    if (Arg == "--faults" && I + 1 < argc && ParseNumber(argv[I + 1], 0, 100, Faults)) {
      ++I;
    } else if (Arg == "--seed" && I + 1 < argc && ParseNumber(argv[I + 1], 0, 4294967295L, Seed)) {
      ++I;
    } else if (Duration < 0 && ParseNumber(argv[I], 1, 7 * 24 * 3600, Duration)) {
    } else {
      std::fputs(Usage, stderr);
      return 2;
    }
  }
  if (Duration < 0) {
    std::fputs(Usage, stderr);
    return 2;
  }
  if (Seed < 0) Seed = static_cast<long>(std::random_device()());
  std::printf("soak: %ld s, %ld%% of the answers spoilt, seed %ld\n", Duration, Faults, Seed);
  std::fflush(stdout);

  // As the program starts: the lower layers' process-wide objects first.
  TTagMananger::Global();
  platform::SetMainThread();
  bool Passed = false;
  try {
    testsupport::TSimulator Simulator(
        true, {"--faults", std::to_string(Faults), "--fault-seed", std::to_string(Seed)});
    const soak::TResources Before = soak::SampleResources();
    {
      soak::TWatchdog Watchdog(StallLimit);
      {
        TDataModule1 Module;
        soak::TSoakRun Soak(Module, Simulator.Port(), static_cast<int>(Faults),
                            static_cast<std::uint32_t>(Seed), Watchdog);
        Passed = Soak.Run(std::chrono::seconds(Duration));
        Watchdog.Doing("destroying the device module");
      }
      // What the module's threads still handed to the main thread.
      Watchdog.Doing("pumping after the device module");
      while (platform::CheckSynchronize(0)) {
      }
    }
    // Everything the module opened is closed again.
    const soak::TResources After = soak::SampleResources();
    if (After.Fds != Before.Fds) {
      std::fprintf(stderr, "soak: FAILED: %d descriptors open before the device module, %d after it\n",
                   Before.Fds, After.Fds);
      Passed = false;
    }
  } catch (const std::exception& E) {
    std::fprintf(stderr, "soak: FAILED: %s\n", E.what());
    Passed = false;
  }
  std::puts(Passed ? "soak: passed" : "soak: FAILED");
  return Passed ? 0 : 1;
}
