// What a time-out costs the requests after it, with the program's line
// settings (the device map's Timeout, WriteReadDelay and baud rate): the
// whole stack on a pseudo-terminal pair whose far end answers or stays
// silent as each round needs. Each figure is the median of its rounds:
//   - a read the slave answers, on a line that gave no trouble;
//   - a read the slave ignores (the time-out itself);
//   - the same two right after a read that timed out.
// The difference is what the time-out added to the request after it: once
// with the driver knowing the controller's addresses (as the program sets
// it up: it proves the line with a read of its own), once without (it waits
// until a late answer can no longer begin).
//
//   bench_timeout_cost [--rounds N]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/device/DataModule1.h"
#include "app/device/DeviceMap.h"
#include "commport/SerialPortDriver.h"
#include "modbus/ModBusRTUDriver.h"
#include "tests/common/TagSetup.h"
#include "tests/modbus/PtyPeer.h"

namespace {

double Median(std::vector<double> V) {
  std::sort(V.begin(), V.end());
  return V[V.size() / 2];
}

class TLine {
 public:
  explicit TLine(bool KnowsTheController) {
    const devicemap::TSerialLineSettings& S = devicemap::SerialLine();
    Port.SetCOMPort(Peer.GetPortName());
    Port.SetTimeout(static_cast<std::int32_t>(S.Timeout));
    Port.SetWriteReadDelay(static_cast<std::int32_t>(S.WriteReadDelay));
    Port.SetBaudRate(br9600);
    Port.SetActive(true);
    if (!Port.GetActive())
      throw std::runtime_error("the port does not open: " + Port.GetLastOSErrorMessage());
    if (KnowsTheController) Driver.SetProofAreas(DeviceProofAreas());
    Driver.SetCommunicationPort(&Port);
    Tag = testsupport::MakeTag(&Driver, {.Address = 254});
  }
  ~TLine() { Tag.reset(); }

  // One read, its time in ms; Answered says whether the slave answers it.
  double Read(bool Answered, bool& AsExpected) {
    if (!Answered) Peer.Push([](const TPtyPeer::TFrame&) { return TPtyPeer::TFrame{}; });
    const auto T0 = std::chrono::steady_clock::now();
    Tag->Read();
    const double Ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - T0).count();
    AsExpected = AsExpected && (Tag->GetLastSyncReadStatus() == ioOk) == Answered;
    return Ms;
  }

  const TSerialPortDriver& GetPort() const { return Port; }

 private:
  TPtyPeer Peer;
  TSerialPortDriver Port{nullptr};
  TModBusRTUDriver Driver{nullptr};
  std::unique_ptr<TPLCTagNumber> Tag;
};

}  // namespace

int main(int argc, char** argv) {
  int Rounds = 3;
  if (argc == 3 && std::string(argv[1]) == "--rounds") Rounds = std::max(1, std::atoi(argv[2]));
  try {
    bool Ok = true;
    for (const bool Knows : {true, false}) {
      TLine Line(Knows);
      std::vector<double> Answered, Silent, AnsweredAfter, SilentAfter;
      for (int R = 0; R < Rounds; ++R) {
        // A good read that the line then stays quiet after: the line is trusted.
        Line.Read(true, Ok);
        Answered.push_back(Line.Read(true, Ok));
        Silent.push_back(Line.Read(false, Ok));
        AnsweredAfter.push_back(Line.Read(true, Ok));
        Line.Read(false, Ok);
        SilentAfter.push_back(Line.Read(false, Ok));
      }
      const double A = Median(Answered), S = Median(Silent), AA = Median(AnsweredAfter),
                   SA = Median(SilentAfter);
      std::printf(
          "timeout_cost (%s): Timeout %d ms, WriteReadDelay %d ms, 9600 baud, %u tries; median of %d "
          "rounds:\n"
          "  answered read %.0f ms, after a time-out %.0f ms: %+.0f ms\n"
          "  ignored read (time-out) %.0f ms, after a time-out %.0f ms: %+.0f ms\n",
          Knows ? "the line proven by a read" : "no read to prove it with, a wait",
          Line.GetPort().GetTimeout(), Line.GetPort().GetWriteReadDelay(), Line.GetPort().GetReadRetries(),
          Rounds, A, AA, AA - A, S, SA, SA - S);
    }
    if (!Ok) std::puts("timeout_cost: a read did not end as its round expected");
    return Ok ? 0 : 1;
  } catch (const std::exception& E) {
    std::fprintf(stderr, "bench_timeout_cost: %s\n", E.what());
    return 1;
  }
}
