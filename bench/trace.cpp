// "Запись" in "График движения": the real frame and device module against
// the simulator paced at 9600 baud, with the device map's write-read delay
// and with none. Per case: the samples per second against the line's limit
// for the trace's two requests (the counter, and the block of the five
// coils) and for the counter alone, how late the UI thread answered while it
// recorded (the probe of bench_ui_stall), and the process's CPU then.
//
//   bench_trace [seconds per case, default 20]

#include <sys/resource.h>

#include <QApplication>
#include <QPushButton>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/commands/TraceRecorder.h"
#include "app/device/DataModule1.h"
#include "app/shell/Application.h"
#include "app/windows/Main_Fm.h"
#include "app/windows/MotionChart_Fm.h"
#include "bench/UiProbe.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

double CpuSeconds() {
  rusage U{};
  getrusage(RUSAGE_SELF, &U);
  return static_cast<double>(U.ru_utime.tv_sec + U.ru_stime.tv_sec) +
         static_cast<double>(U.ru_utime.tv_usec + U.ru_stime.tv_usec) / 1e6;
}

// One exchange's least time at 9600 baud, 10 bits a byte: its bytes, or the
// port's write-read delay when longer, which starts as the request goes to
// the line and within which the answer is in already.
double ExchangeMs(int RequestBytes, int AnswerBytes, int DelayMs) {
  return std::max((RequestBytes + AnswerBytes) * 10.0 * 1000.0 / 9600.0, static_cast<double>(DelayMs));
}

}  // namespace

int main(int argc, char** argv) {
  const int Seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  app::TApplication Application(argc, argv);
  testsupport::TSimulator Sim(true, {"--verbose", "--link", ""});
  auto Main_Fm = std::make_unique<TMain_Fm>();
  auto Module = std::make_unique<TDataModule1>();
  Main_Fm->show();
  TSerialPortDriver* Port = Module->SerialPortDriver1;
  Port->SetCOMPort(Sim.Port());
  Main_Fm->Motion_Chart->trigger();
  auto* Chart = Main_Fm->findChild<TMotionChart_Fm*>();

  std::printf("%d s per case, simulator paced at 9600 baud\n\n", Seconds);
  std::printf(
      "| write-read delay | samples/s | limit, counter + coils (ratio) | limit, counter alone | latest UI "
      "probe | "
      "probes over 100 ms | CPU (%% of a core) |\n|---|---|---|---|---|---|---|\n");
  // What the open chart costs before any recording, for comparison.
  Port->SetActive(true);
  benchui::RunEventLoop(8s);
  {
    const double CpuFrom = CpuSeconds();
    const auto Start = benchui::TClock::now();
    benchui::RunEventLoop(std::chrono::seconds(Seconds));
    const double Wall = std::chrono::duration<double>(benchui::TClock::now() - Start).count();
    std::printf("not recording, the chart open: CPU %.2f %% of a core\n\n",
                100.0 * (CpuSeconds() - CpuFrom) / Wall);
  }
  for (const int Delay : {static_cast<int>(Port->GetWriteReadDelay()), 0}) {
    Port->SetActive(false);
    Port->SetWriteReadDelay(Delay);
    Port->SetActive(true);
    // The read after the opening goes first: it is not the trace's.
    benchui::RunEventLoop(8s);
    QMetaObject::invokeMethod(Chart->Record, "click");
    benchui::RunEventLoop(2s);
    const std::size_t From = Chart->Recorder()->Trace().Samples().size();
    const double CpuFrom = CpuSeconds();
    const auto Start = benchui::TClock::now();
    benchui::TProbe Probe(Main_Fm.get());
    Probe.Start();
    benchui::RunEventLoop(std::chrono::seconds(Seconds));
    const std::vector<double> Delays = Probe.Stop();
    const double Wall = std::chrono::duration<double>(benchui::TClock::now() - Start).count();
    const double Cpu = CpuSeconds() - CpuFrom;
    const std::size_t Samples = Chart->Recorder()->Trace().Samples().size() - From;
    QMetaObject::invokeMethod(Chart->StopRecord, "click");
    QMetaObject::invokeMethod(Chart->ClearRecord, "click");
    // The counter: 8 bytes out, 7 back; the five coils: 8 out, 6 back.
    const double Both = 1000.0 / (ExchangeMs(8, 7, Delay) + ExchangeMs(8, 6, Delay));
    const double Alone = 1000.0 / ExchangeMs(8, 7, Delay);
    const double Rate = static_cast<double>(Samples) / Wall;
    const double Latest = Delays.empty() ? 0 : *std::max_element(Delays.begin(), Delays.end());
    const auto Over = std::count_if(Delays.begin(), Delays.end(), [](double D) { return D > 100; });
    std::printf(
        "| %d ms | %.2f | %.2f (%.3f, goal >= 0.95) | %.2f | %.1f ms | %.1f %% | %.2f (goal <= 2) |\n", Delay,
        Rate, Both, Rate / Both, Alone, Latest,
        Delays.empty() ? 0.0 : 100.0 * static_cast<double>(Over) / static_cast<double>(Delays.size()),
        100.0 * Cpu / Wall);
    std::fflush(stdout);
  }
  // Once it has stopped the line is the status bar's again: the counter
  // once a second.
  benchui::RunEventLoop(3s);
  const std::size_t LogFrom = Sim.Lines().size();
  benchui::RunEventLoop(10s);
  const std::vector<std::string> Log = Sim.Lines();
  const auto Counter =
      std::count_if(Log.begin() + static_cast<std::ptrdiff_t>(LogFrom), Log.end(),
                    [](const std::string& L) { return L.rfind("request F7 03 00 E0 ", 0) == 0; });
  std::printf("\nafter the recording: %.1f counter reads a second (the status bar's 1)\n",
              static_cast<double>(Counter) / 10.0);
  Main_Fm->DestroyChildWindows();
  Module.reset();
  Main_Fm.reset();
  return 0;
}
