// The ReadData command (21 reads through the device module's command queue
// under its progress window, offscreen), against the simulator paced at 9600
// baud, beside what the line allows at best: the bytes of each request and
// answer at 10 bits a byte, plus the port's write-read delay per read. As the
// port starts the delay once the request is handed to the line, the bytes
// travel within it; the delays alone are the second yardstick. Then the same
// command against a silent controller, beside its bound: two requests that
// time out, the first read and the read that would prove the line in step
// after it. Prints two lines.

#include <QApplication>
#include <QDeadlineTimer>
#include <QMessageBox>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/commands/CommandQueue.h"
#include "app/commands/OpeningRead.h"
#include "app/device/DataModule1.h"
#include "app/shell/Application.h"
#include "app/windows/Main_Fm.h"
#include "commport/SerialPortDriver.h"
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

// Runs the event loop until Done, closing the message boxes that come up
// (from within their own loops).
void RunUntil(const std::function<bool()>& Done) {
  QTimer Closer;
  Closer.setInterval(10);
  QObject::connect(&Closer, &QTimer::timeout, [] {
    if (auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) Box->done(0);
  });
  Closer.start();
  QDeadlineTimer Bound(120000);
  while (!Done()) {
    if (Bound.hasExpired()) throw std::runtime_error("the read-back did not end");
    QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  }
}

// The ReadData command from the press to its end, in milliseconds.
double TimeReadBack(TMain_Fm& Frame) {
  const auto T0 = std::chrono::steady_clock::now();
  Frame.ReadData->trigger();
  RunUntil([&] { return !Frame.Commands()->Running(); });
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - T0).count();
}

void Open(TSerialPortDriver* Port, const std::string& Name, TMain_Fm& Frame) {
  const int Before = Frame.OpeningRead()->Ended();
  Port->SetCOMPort(Name);
  Port->SetActive(true);
  if (!Port->GetActive()) throw std::runtime_error("cannot open " + Name);
  // The program's own read once the port opens goes first.
  RunUntil([&] { return Frame.OpeningRead()->Ended() > Before && !Frame.Commands()->Running(); });
}

}  // namespace

int main(int argc, char** argv) {
  int Rounds = 5;
  if (argc == 3 && std::string(argv[1]) == "--rounds") Rounds = std::max(1, std::atoi(argv[2]));
  try {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    app::TApplication Application(argc, argv);
    testsupport::TSimulator Sim(true, {"--no-stdin", "--link", ""});
    TMain_Fm Frame;
    TDataModule1 Module;
    Frame.show();
    TSerialPortDriver* Port = Module.SerialPortDriver1;
    Open(Port, Sim.Port(), Frame);

    const std::vector<TPLCTagNumber*>& Tags = Module.ProgramTags();
    std::vector<double> Times;
    int Failed = 0;
    for (int R = 0; R < Rounds; ++R) {
      Times.push_back(TimeReadBack(Frame));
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

    // A controller that never answers: a station other than ours.
    testsupport::TSimulator Silent(true, {"--no-stdin", "--link", "", "--station", "1"});
    Open(Port, Silent.Port(), Frame);
    std::vector<double> SilentTimes;
    for (int R = 0; R < std::min(Rounds, 3); ++R) SilentTimes.push_back(TimeReadBack(Frame));
    Port->SetActive(false);
    // One request's time-out: the write-read delay and the answer wait. The
    // second goes unanswered in the proof that the line is in step, which
    // the read-back's next request would have needed.
    const double Request = Port->GetWriteReadDelay() + Port->GetAnswerWait();
    const double Bound = 2 * Request;
    std::printf(
        "read-back against a silent controller, %zu rounds: median %.1f ms, worst %.1f ms; bound %.1f ms "
        "(2 x %.0f ms time-out)\n",
        SilentTimes.size(), Median(SilentTimes), *std::max_element(SilentTimes.begin(), SilentTimes.end()),
        Bound, Request);
    return Failed == 0 ? 0 : 1;
  } catch (const std::exception& E) {
    std::fprintf(stderr, "bench_read_back: %s\n", E.what());
    return 1;
  }
}
