// CPU cost of the running program and which of its threads wake, phase by
// phase: idle with the port closed, idle with the port open (the status poll
// alone), then the inputs monitor, both monitors, and the inputs monitor over
// a closed port. The frame and the device module are the program's own; the
// controller is the simulator. Runs offscreen unless a display is asked for.
//
//   bench_monitor_cost [seconds per phase, default 10]
//
// Per phase: the process's CPU in percent of one core, the simulator's, the
// requests the controller saw per second, and per thread its wake-ups
// (voluntary context switches) per second, involuntary switches per second
// and CPU milliseconds.

#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/device/DataModule1.h"
#include "app/shell/Application.h"
#include "app/windows/Input_Data.h"
#include "app/windows/Main_Fm.h"
#include "app/windows/Output_Data.h"
#include "commport/SerialPortDriver.h"
#include "tests/support/TestSupport.h"

namespace {

struct TThreadUsage {
  long Voluntary = 0;
  long Involuntary = 0;
  double CpuNs = 0;  // time on a processor
};

// Nanoseconds on a processor: the first field of schedstat, finer than the
// clock ticks of stat.
double CpuNs(const std::filesystem::path& Dir) {
  std::ifstream F(Dir / "schedstat");
  double Ns = 0;
  F >> Ns;
  return Ns;
}

std::map<int, TThreadUsage> Threads(pid_t Pid) {
  std::map<int, TThreadUsage> Result;
  const std::filesystem::path Dir = "/proc/" + std::to_string(Pid) + "/task";
  std::error_code Error;
  for (const auto& Entry : std::filesystem::directory_iterator(Dir, Error)) {
    TThreadUsage U;
    std::ifstream Status(Entry.path() / "status");
    std::string Line, Key;
    while (std::getline(Status, Line)) {
      std::istringstream L(Line);
      long Value = 0;
      L >> Key >> Value;
      if (Key == "voluntary_ctxt_switches:") U.Voluntary = Value;
      if (Key == "nonvoluntary_ctxt_switches:") U.Involuntary = Value;
    }
    U.CpuNs = CpuNs(Entry.path());
    Result[std::atoi(Entry.path().filename().c_str())] = U;
  }
  return Result;
}

double TotalCpuNs(pid_t Pid) {
  double Ns = 0;
  for (const auto& [Tid, U] : Threads(Pid)) Ns += U.CpuNs;
  return Ns;
}

void RunEventLoop(int Seconds) {
  QEventLoop Loop;
  QTimer::singleShot(Seconds * 1000, &Loop, &QEventLoop::quit);
  Loop.exec();
}

long RequestLines(const testsupport::TSimulator& Sim) {
  long N = 0;
  for (const std::string& L : Sim.Lines())
    if (L.rfind("request ", 0) == 0) ++N;
  return N;
}

// Names the threads that appeared since the last call.
class TThreadNames {
 public:
  explicit TThreadNames(pid_t Pid) : FPid(Pid) {}
  void NameNew(const std::vector<std::string>& InOrder, const std::string& Rest) {
    std::size_t Next = 0;
    // Thread ids grow with creation here, so the map's order is creation order.
    for (const auto& [Tid, U] : Threads(FPid))
      if (FNames.count(Tid) == 0) FNames[Tid] = Next < InOrder.size() ? InOrder[Next++] : Rest;
  }
  std::string operator[](int Tid) const { return FNames.count(Tid) ? FNames.at(Tid) : "?"; }

 private:
  pid_t FPid;
  std::map<int, std::string> FNames;
};

const char* const LogReader = "bench: simulator log reader";

}  // namespace

int main(int argc, char** argv) {
  const int Seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  app::TApplication Application(argc, argv);

  const pid_t Self = getpid();
  TThreadNames Names(Self);
  Names.NameNew({"main (UI)"}, "toolkit");
  testsupport::TSimulator Sim(false, {"--verbose", "--link", ""});
  // It reads the simulator's request log in this process: not the program's.
  Names.NameNew({}, LogReader);
  {
    auto Main_Fm = std::make_unique<TMain_Fm>();
    Names.NameNew({}, "toolkit");
    auto Module = std::make_unique<TDataModule1>();
    Names.NameNew({"port events", "driver update", "driver scan read", "driver scan write"}, "module: other");
    Main_Fm->show();
    RunEventLoop(1);
    Names.NameNew({}, "toolkit");

    TSerialPortDriver* Port = Module->SerialPortDriver1;
    struct TPhase {
      const char* Name;
      std::function<void()> Enter;
      // The threads the step starts, in creation order.
      std::vector<std::string> Started;
    } Phases[] = {
        {"idle, port closed", [] {}, {}},
        {"idle, port open",
         [&] {
           Port->SetCOMPort(Sim.Port());
           Port->SetActive(true);
         },
         {"port statistics timer"}},
        {"inputs monitor", [&] { Main_Fm->Input_Data->trigger(); }, {}},
        {"inputs and output monitors", [&] { Main_Fm->Output_Data->trigger(); }, {}},
        {"inputs monitor, port closed",
         [&] {
           for (QMdiSubWindow* W : Main_Fm->Client()->subWindowList())
             if (qobject_cast<TOutput_Data*>(W) != nullptr) delete W;
           Port->SetActive(false);
         },
         {}},
    };
    std::printf("%d s per phase; CPU in %% of one core\n", Seconds);
    for (const TPhase& P : Phases) {
      P.Enter();
      // Let the change settle before counting.
      RunEventLoop(2);
      Names.NameNew(P.Started, std::string("started with: ") + P.Name);
      const auto Before = Threads(Self);
      const double SimBefore = TotalCpuNs(Sim.Pid());
      const long RequestsBefore = RequestLines(Sim);
      RunEventLoop(Seconds);
      const auto After = Threads(Self);
      const double SimNs = TotalCpuNs(Sim.Pid()) - SimBefore;
      double ProgramNs = 0;
      for (const auto& [Tid, U] : After)
        if (Names[Tid] != LogReader) ProgramNs += U.CpuNs - (Before.count(Tid) ? Before.at(Tid).CpuNs : 0);
      std::printf("\n%s: program %.3f %%, simulator %.3f %%, requests %.1f/s\n", P.Name,
                  ProgramNs / 1e7 / Seconds, SimNs / 1e7 / Seconds,
                  double(RequestLines(Sim) - RequestsBefore) / Seconds);
      for (const auto& [Tid, U] : After) {
        const TThreadUsage B = Before.count(Tid) ? Before.at(Tid) : TThreadUsage{};
        std::printf("  %-40s wakes/s %6.2f  preempted/s %5.2f  cpu ms %7.2f\n", Names[Tid].c_str(),
                    double(U.Voluntary - B.Voluntary) / Seconds,
                    double(U.Involuntary - B.Involuntary) / Seconds, (U.CpuNs - B.CpuNs) / 1e6);
      }
    }
    Main_Fm->DestroyChildWindows();
    Module.reset();
    Main_Fm.reset();
  }
  return 0;
}
