// The controller search's cost per port: one probe of the simulator paced at
// 9600 baud (the controller answers), of a silent line (the probe waits its
// whole answer time) and of a port another program holds (left alone), each
// the median of several rounds. Prints one line; "Найти" should spend at
// most about 0.4 s on any port.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/ports/ControllerProbe.h"
#include "tests/support/TestSupport.h"

namespace {

double Median(std::vector<double> V) {
  std::sort(V.begin(), V.end());
  return V[V.size() / 2];
}

double ProbeMs(const std::string& Path, ports::TProbeResult::TOutcome Expected, int Rounds, int& Wrong) {
  std::vector<double> Times;
  for (int R = 0; R < Rounds; ++R) {
    const auto T0 = std::chrono::steady_clock::now();
    const ports::TProbeResult Result =
        ports::TControllerProbe::Probe(Path, ports::TControllerProbe::ProgramSettings());
    Times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - T0).count());
    if (Result.Outcome != Expected) ++Wrong;
  }
  return Median(Times);
}

}  // namespace

int main(int argc, char** argv) {
  int Rounds = 9;
  if (argc == 3 && std::string(argv[1]) == "--rounds") Rounds = std::max(1, std::atoi(argv[2]));
  try {
    testsupport::TSimulator Sim(true, {"--no-stdin"});
    testsupport::TVirtualSerialPair Silent, Held;
    testsupport::TChildProcess Holder({testsupport::Python(), "-c",
                                       "import os, sys, fcntl, termios\n"
                                       "fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)\n"
                                       "fcntl.ioctl(fd, termios.TIOCEXCL)\n"
                                       "print('READY', flush=True)\n"
                                       "sys.stdin.read()\n",
                                       Held.EndA()});
    int Wrong = 0;
    const double Found = ProbeMs(Sim.Port(), ports::TProbeResult::Found, Rounds, Wrong);
    const double Quiet = ProbeMs(Silent.EndA(), ports::TProbeResult::Silent, Rounds, Wrong);
    const double Busy = ProbeMs(Held.EndA(), ports::TProbeResult::Busy, Rounds, Wrong);
    std::printf(
        "port_search: per port (median of %d) controller %.1f ms, silent %.1f ms, held %.1f ms; about 400 ms "
        "allowed; %d unexpected outcomes\n",
        Rounds, Found, Quiet, Busy, Wrong);
    return Wrong == 0 ? 0 : 1;
  } catch (const std::exception& E) {
    std::fprintf(stderr, "port_search: %s\n", E.what());
    return 1;
  }
}
