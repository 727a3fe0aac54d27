// The ReadData command (21 synchronous reads through the device module under
// its progress window, offscreen), against the simulator paced at 9600
// baud, beside what the line allows at best: the bytes of each request and
// answer at 10 bits a byte, plus the port's write-read delay per read. As the
// port starts the delay once the request is handed to the line, the bytes
// travel within it; the delays alone are the second yardstick. Prints one line.

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/Application.h"
#include "app/DataModule1.h"
#include "app/Main_Fm.h"
#include "app/ReadBack.h"
#include "tags/PLCTagNumber.h"
#include "tests/support/TestSupport.h"

namespace {

// Read one holding register: address, function, start (2), count (2), CRC (2)
// out; address, function, byte count, value (2), CRC (2) back.
constexpr int RequestBytes = 8, AnswerBytes = 7;

double Median(std::vector<double> V) {
  std::sort(V.begin(), V.end());
  return V[V.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int Rounds = 5;
  if (argc == 3 && std::string(argv[1]) == "--rounds") Rounds = std::max(1, std::atoi(argv[2]));
  try {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    app::TApplication Application(argc, argv);
    testsupport::TSimulator Sim(true, {"--no-stdin"});
    TMain_Fm Frame;
    TDataModule1 Module;
    Frame.show();
    TSerialPortDriver* Port = Module.SerialPortDriver1;
    Port->SetCOMPort(Sim.Port());
    Port->SetActive(true);
    if (!Port->GetActive()) throw std::runtime_error("cannot open " + Sim.Port());

    const std::vector<TPLCTagNumber*>& Tags = Module.ProgramTags();
    std::vector<double> Times;
    int Failed = 0;
    for (int R = 0; R < Rounds; ++R) {
      const auto T0 = std::chrono::steady_clock::now();
      app::ReadData(Frame);
      Times.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - T0).count());
      for (TPLCTagNumber* T : Tags) Failed += T->GetLastSyncReadStatus() == ioOk ? 0 : 1;
    }
    Port->SetActive(false);

    const double Bits = (RequestBytes + AnswerBytes) * 10.0;
    const double Minimum =
        static_cast<double>(Tags.size()) * (Bits * 1000.0 / 9600.0 + Port->GetWriteReadDelay());
    const double Delays = static_cast<double>(Tags.size()) * Port->GetWriteReadDelay();
    const double Best = *std::min_element(Times.begin(), Times.end());
    std::printf(
        "read-back of %zu values at 9600 baud, %d rounds: median %.1f ms, best %.1f ms; line minimum %.1f ms "
        "(bytes + %d ms write-read delay each), ratio %.3f (goal <= 1.05); delays alone %.0f ms, ratio %.3f; "
        "failed reads %d\n",
        Tags.size(), Rounds, Median(Times), Best, Minimum, Port->GetWriteReadDelay(), Median(Times) / Minimum,
        Delays, Median(Times) / Delays, Failed);
    return Failed == 0 ? 0 : 1;
  } catch (const std::exception& E) {
    std::fprintf(stderr, "bench_read_back: %s\n", E.what());
    return 1;
  }
}
