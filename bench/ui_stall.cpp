// How late the UI thread handles what is posted to it, as a click or an
// accessibility request would be: the real frame and device module with the
// motion editor and both monitors open, against the simulator answering at
// once, answering 900 ms late, silent, and with the adapter pulled out; then
// the same while operator commands run against it, with the traffic window
// open, and while "Выход" waits for the line.
//
//   bench_ui_stall [seconds per case, default 20]
//
// Per case: the probes posted (one every 50 ms from another thread), how
// late the latest one was handled, and the share of probes later than 100 ms.

#include <QApplication>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/Application.h"
#include "app/DataModule1.h"
#include "app/Main_Fm.h"
#include "app/Program_Fr.h"
#include "commport/SerialPortDriver.h"
#include "tests/app/RemovableDevice.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

using TClock = std::chrono::steady_clock;

// Posts a probe to the UI thread every 50 ms and keeps how late each was.
class TProbe {
 public:
  explicit TProbe(QObject* Ui) : FUi(Ui) {}
  void Start() {
    FStop = false;
    FThread = std::thread([this] {
      auto Next = TClock::now();
      while (!FStop) {
        const auto Posted = TClock::now();
        QMetaObject::invokeMethod(
            FUi,
            [this, Posted] {
              const double Ms = std::chrono::duration<double, std::milli>(TClock::now() - Posted).count();
              std::lock_guard<std::mutex> G(FLock);
              FDelays.push_back(Ms);
            },
            Qt::QueuedConnection);
        Next += 50ms;
        std::this_thread::sleep_until(Next);
      }
    });
  }
  std::vector<double> Stop() {
    FStop = true;
    FThread.join();
    // The last probes are handled once the UI thread comes round.
    QCoreApplication::processEvents();
    std::lock_guard<std::mutex> G(FLock);
    return std::move(FDelays);
  }

 private:
  QObject* FUi;
  std::atomic<bool> FStop{false};
  std::thread FThread;
  std::mutex FLock;
  std::vector<double> FDelays;
};

void RunEventLoop(std::chrono::milliseconds Time) {
  QEventLoop Loop;
  QTimer::singleShot(Time, &Loop, &QEventLoop::quit);
  Loop.exec();
}

// The requests the controller saw since line Skip of its log, by kind.
std::map<std::string, int> Requests(const testsupport::TSimulator& Sim, std::size_t Skip) {
  std::map<std::string, int> Kinds;
  const std::vector<std::string> Lines = Sim.Lines();
  for (std::size_t I = Skip; I < Lines.size(); ++I)
    if (Lines[I].rfind("request ", 0) == 0) ++Kinds[Lines[I].substr(8, 17)];
  return Kinds;
}

void Tell(testsupport::TSimulator& Sim, const std::string& Command, const std::string& Answer) {
  Sim.WriteLine(Command);
  if (!Sim.WaitForLine(Answer, 10s))
    std::fprintf(stderr, "bench: the simulator did not take '%s'\n", Command.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const int Seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  app::TApplication Application(argc, argv);

  testsupport::TSimulator Sim(false, {"--verbose", "--link", ""});
  TRemovableDevice Adapter("/tmp/tarnvik-bench-adapter-" + std::to_string(getpid()), Sim.Port());
  if (!Adapter.PlugIn()) {
    std::fprintf(stderr, "bench: no adapter\n");
    return 1;
  }
  auto Main_Fm = std::make_unique<TMain_Fm>();
  auto Module = std::make_unique<TDataModule1>();
  Main_Fm->show();
  TSerialPortDriver* Port = Module->SerialPortDriver1;
  Port->SetCOMPort(Adapter.Path());
  Port->SetActive(true);
  Main_Fm->Motion_Param->trigger();
  Main_Fm->Input_Data->trigger();
  Main_Fm->Output_Data->trigger();
  auto* Editor = Main_Fm->findChild<TProgram_Fr*>();

  // A command run again and again for the length of a case.
  auto Repeat = [](std::function<void()> Command) {
    return [Command] {
      QTimer* T = new QTimer(QCoreApplication::instance());
      T->setObjectName("bench repeat");
      QObject::connect(T, &QTimer::timeout, Command);
      T->start(100);
    };
  };
  auto StopRepeat = [] {
    for (QTimer* T : QCoreApplication::instance()->findChildren<QTimer*>("bench repeat")) delete T;
  };
  // Error boxes of failed commands would wait for a click: they close at
  // once; the exit questions are answered "Отмена", so the frame stays.
  QTimer Dismiss;
  QObject::connect(&Dismiss, &QTimer::timeout, [] {
    if (QWidget* Modal = QApplication::activeModalWidget())
      if (Modal->objectName() == "ErrorBox" || Modal->objectName().startsWith("Exit")) Modal->close();
  });
  Dismiss.start(20);

  struct TCase {
    const char* Name;
    std::function<void()> Enter;
  } Cases[] = {
      {"idle, answering", [] {}},
      {"idle, silent", [&] { Tell(Sim, "mute on", "answers muted"); }},
      {"idle, answering after 900 ms",
       [&] {
         Tell(Sim, "delay 900", "answers 900 ms late");
         Tell(Sim, "mute off", "answers on");
       }},
      {"idle, adapter pulled", [&] { Adapter.Unplug(); }},
      {"\"Задать\" every 100 ms, answering",
       [&] {
         Tell(Sim, "mute off", "answers on");
         Adapter.PlugIn();
         Port->SetActive(true);
         Repeat([Editor] { Editor->Button[0]->click(); })();
       }},
      {"\"Прочитать данные\" again and again, silent",
       [&] {
         StopRepeat();
         Tell(Sim, "mute on", "answers muted");
         Repeat([&] { Main_Fm->ReadData->trigger(); })();
       }},
      {"traffic window open, \"Прочитать данные\" again and again, answering 900 ms late",
       [&] {
         StopRepeat();
         Main_Fm->Traffic->trigger();
         Tell(Sim, "delay 900", "answers 900 ms late");
         Tell(Sim, "mute off", "answers on");
         Repeat([&] { Main_Fm->ReadData->trigger(); })();
       }},
      {"\"Выход\" again and again during the read-backs, silent",
       [&] {
         // Written and not stored: each "Выход" waits for the line, then asks.
         Module->Known().SetWritten(motion::ModeIndex, -1);
         Tell(Sim, "mute on", "answers muted");
         Repeat([&] { Main_Fm->Exit->trigger(); })();
       }},
  };
  std::printf("%d s per case; probes every 50 ms\n\n", Seconds);
  std::printf("| case | probes | latest (ms) | share over 100 ms |\n|---|---|---|---|\n");
  std::string Notes;
  auto* Version = Main_Fm->findChild<QWidget*>("StatusPanel1");
  for (const TCase& C : Cases) {
    const auto Entered = TClock::now();
    C.Enter();
    // How long a silent controller takes to grey the version and counter.
    QTimer Grey;
    QObject::connect(&Grey, &QTimer::timeout, [&] {
      if (Version->isEnabled()) return;
      Notes += std::string(C.Name) + ": version and counter greyed after " +
               std::to_string(
                   std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - Entered).count()) +
               " ms\n";
      Grey.stop();
    });
    if (Version->isEnabled()) Grey.start(10);
    RunEventLoop(3s);
    const std::size_t LogFrom = Sim.Lines().size();
    TProbe Probe(Main_Fm.get());
    Probe.Start();
    RunEventLoop(std::chrono::seconds(Seconds));
    std::vector<double> Delays = Probe.Stop();
    const double Latest = Delays.empty() ? 0 : *std::max_element(Delays.begin(), Delays.end());
    const auto Over = std::count_if(Delays.begin(), Delays.end(), [](double D) { return D > 100; });
    std::printf("| %s | %zu | %.1f | %.1f %% |\n", C.Name, Delays.size(), Latest,
                Delays.empty() ? 0.0 : 100.0 * double(Over) / double(Delays.size()));
    std::fflush(stdout);
    if (&C == &Cases[0])
      for (const auto& [Request, Count] : Requests(Sim, LogFrom))
        Notes += "idle, answering: request " + Request + " " +
                 std::to_string(double(Count) / Seconds).substr(0, 4) + "/s\n";
  }
  std::printf("\n%s", Notes.c_str());
  StopRepeat();
  Main_Fm->DestroyChildWindows();
  Module.reset();
  Main_Fm.reset();
  return 0;
}
