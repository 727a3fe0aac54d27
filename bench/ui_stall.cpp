// How late the UI thread handles what is posted to it, as a click or an
// accessibility request would be: the real frame and device module with the
// motion editor and both monitors open, against the simulator answering at
// once, answering 900 ms late, silent, and with the adapter pulled out; then
// the same while operator commands run against it, with the traffic window
// open, and while "Выход" waits for the line; then the windows that touch
// the port itself, each with the controller answering, silent and answering
// 900 ms late: the traffic window opened and closed, "Параметры соединения"
// opened (it closes the port) and "Задать" pressed in it, and "Выход" going
// through (the frame is shown and the port opened again after each).
//
//   bench_ui_stall [seconds per case, default 20] [only the cases whose name has this]
//
// Per case: the probes posted (one every 50 ms from another thread), how
// late the latest one was handled, and the share of probes later than 100 ms;
// for the windows, how long the longest of each action kept the UI thread.

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QMdiSubWindow>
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

#include "app/commands/CommandQueue.h"
#include "app/commands/ParamFile.h"
#include "app/device/DataModule1.h"
#include "app/shell/Application.h"
#include "app/windows/ConnectionType.h"
#include "app/windows/Main_Fm.h"
#include "app/windows/Program_Fr.h"
#include "app/windows/Traffic_Fm.h"
#include "bench/UiProbe.h"
#include "commport/SerialPortDriver.h"
#include "tests/app/windows/RemovableDevice.h"
#include "tests/support/Ser2net.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

using benchui::RunEventLoop;
using benchui::TClock;
using benchui::TProbe;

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

// The longest time each kind of action kept the UI thread, and how often it ran.
class TActions {
 public:
  void Time(const std::string& Name, const std::function<void()>& Action) {
    const auto Start = TClock::now();
    Action();
    const double Ms = std::chrono::duration<double, std::milli>(TClock::now() - Start).count();
    TAction& A = FActions[Name];
    A.Longest = std::max(A.Longest, Ms);
    ++A.Count;
  }
  // "name: N, longest X ms; ..." and forgets them.
  std::string Take() {
    std::string Text;
    for (const auto& [Name, A] : FActions) {
      char Line[160];
      std::snprintf(Line, sizeof Line, "%s%s %d times, longest %.1f ms", Text.empty() ? "" : "; ",
                    Name.c_str(), A.Count, A.Longest);
      Text += Line;
    }
    FActions.clear();
    return Text;
  }

 private:
  struct TAction {
    double Longest = 0;
    int Count = 0;
  };
  std::map<std::string, TAction> FActions;
};

}  // namespace

int main(int argc, char** argv) {
  const int Seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  const std::string Only = argc > 2 ? argv[2] : "";
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  app::TApplication Application(argc, argv);
  // "Выход" hides the frame again and again; the bench goes on.
  QApplication::setQuitOnLastWindowClosed(false);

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
  auto Repeat = [](std::function<void()> Command, int Ms = 100) {
    return [Command, Ms] {
      QTimer* T = new QTimer(QCoreApplication::instance());
      T->setObjectName("bench repeat");
      QObject::connect(T, &QTimer::timeout, Command);
      T->start(Ms);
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

  TActions Actions;
  // The frame shown with nothing unstored and none of the windows below
  // open, once the commands of the cases before have ended (a "Выход" that
  // waited for them goes through then), and the controller answering at
  // once on the open port.
  auto Answering = [&] {
    StopRepeat();
    for (int I = 0; I < 600 && Main_Fm->Commands()->Running(); ++I) RunEventLoop(100ms);
    RunEventLoop(100ms);
    Module->Known().SetStored();
    for (QMdiSubWindow* W : Main_Fm->Client()->subWindowList())
      if (qobject_cast<TTraffic_Fm*>(W) != nullptr || qobject_cast<TConnectionType*>(W) != nullptr) delete W;
    Main_Fm->show();
    Tell(Sim, "delay 0", "answers 0 ms late");
    Tell(Sim, "mute off", "answers on");
    for (int I = 0; I < 600 && Port->Closing(); ++I) RunEventLoop(100ms);
    if (!Port->GetActive()) Port->SetActive(true);
  };
  // Opens the child window that Command opens, or closes it (as its close
  // button does): the traffic window, or the inputs monitor, whose tags then
  // join or leave the background reads.
  auto Toggler = [&](QAction* Command, const char* WindowName, const std::string& Said) {
    return [&, Command, WindowName, Said] {
      if (auto* W = Main_Fm->findChild<QMdiSubWindow*>(WindowName)) {
        Actions.Time("closing " + Said, [W] {
          W->close();
          delete W;
        });
        return;
      }
      Actions.Time("opening " + Said, [Command] { Command->trigger(); });
    };
  };
  const auto ToggleTraffic = Toggler(Main_Fm->Traffic, "Traffic_Fm", "the traffic window");
  const auto ToggleInputs = Toggler(Main_Fm->Input_Data, "Input_Data", "\"Входы\"");
  // Opens "Параметры соединения" (which closes the port), or presses
  // "Задать" in it with the adapter's name.
  auto ChooseThePortNamed = [&](const std::string& Name) {
    TConnectionType* W = Main_Fm->findChild<TConnectionType*>();
    if (W == nullptr || !W->isVisible()) {
      // Refused while a command runs (the read after the opening): tried again.
      if (W == nullptr && !Main_Fm->Commands()->Running())
        Actions.Time("opening \"Параметры соединения\"", [&] { Main_Fm->ConnectionType->trigger(); });
      return;
    }
    if (!W->Button1->isEnabled()) return;
    W->ComboBox1->setEditText(QString::fromStdString(Name));
    Actions.Time("\"Задать\"", [W] { W->Button1->click(); });
  };
  auto ChooseThePort = [&] { ChooseThePortNamed(Adapter.Path()); };
  // A line behind ser2net, and a device server that takes the connection
  // and never answers the COM port negotiation: the connect runs to the
  // port's time-out.
  testsupport::TSimulator Behind(false, {"--link", ""});
  testsupport::TSimulator Unused(false, {"--link", ""});
  testsupport::TSer2net Server(Behind.Port(), Unused.Port());
  testsupport::TMuteTcpServer Mute;
  const std::string Silent = "rfc2217://127.0.0.1:" + std::to_string(Mute.Port());
  // "Выход" with nothing to ask; once the frame has gone and the port is
  // closed, the frame comes back and the port opens again.
  auto ExitAndBack = [&] {
    if (Main_Fm->isVisible()) {
      Actions.Time("\"Выход\"", [&] { Main_Fm->Exit->trigger(); });
      return;
    }
    if (Port->GetActive() || Port->Closing()) return;
    Actions.Time("the frame shown and the port opened again", [&] {
      Main_Fm->show();
      Port->SetActive(true);
    });
  };

  // A parameter file naming the adapter: loading it closes the port, which
  // opens again before the next load.
  const std::string SetPath = "/tmp/tarnvik-bench-set-" + std::to_string(getpid()) + ".kvx";
  SaveParamFile(SetPath);
  auto* Files = Main_Fm->findChild<TParamFile*>("ParamFile");
  auto LoadAndOpen = [&] {
    if (Port->Closing()) return;
    if (!Port->GetActive()) {
      Actions.Time("the port opened again", [&] { Port->SetActive(true); });
      return;
    }
    Actions.Time("loading a parameter file", [&] { Files->LoadChosen(QString::fromStdString(SetPath)); });
  };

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
      {"traffic window opened and closed again and again, answering",
       [&] {
         Answering();
         Repeat(ToggleTraffic, 250)();
       }},
      {"traffic window opened and closed again and again, silent",
       [&] { Tell(Sim, "mute on", "answers muted"); }},
      {"traffic window opened and closed again and again, answering 900 ms late",
       [&] {
         Tell(Sim, "delay 900", "answers 900 ms late");
         Tell(Sim, "mute off", "answers on");
       }},
      {"\"Входы\" closed and opened again and again, answering",
       [&] {
         Answering();
         Repeat(ToggleInputs, 250)();
       }},
      {"\"Входы\" closed and opened again and again, silent", [&] { Tell(Sim, "mute on", "answers muted"); }},
      {"\"Параметры соединения\" opened, then \"Задать\", again and again, answering",
       [&] {
         Answering();
         Repeat(ChooseThePort, 250)();
       }},
      {"\"Параметры соединения\" opened, then \"Задать\", again and again, silent",
       [&] { Tell(Sim, "mute on", "answers muted"); }},
      {"\"Параметры соединения\" opened, then \"Задать\", again and again, answering 900 ms late",
       [&] {
         Tell(Sim, "delay 900", "answers 900 ms late");
         Tell(Sim, "mute off", "answers on");
       }},
      {"\"Выход\" going through, the frame shown and the port opened again, answering",
       [&] {
         Answering();
         Repeat(ExitAndBack, 250)();
       }},
      {"\"Выход\" going through, the frame shown and the port opened again, silent",
       [&] { Tell(Sim, "mute on", "answers muted"); }},
      {"\"Выход\" going through, the frame shown and the port opened again, answering 900 ms late",
       [&] {
         Tell(Sim, "delay 900", "answers 900 ms late");
         Tell(Sim, "mute off", "answers on");
       }},
      {"\"Параметры соединения\" opened, then \"Задать\" on tcp:// through ser2net, again and again",
       [&] {
         Answering();
         Repeat([&] { ChooseThePortNamed(Server.RawName()); }, 250)();
       }},
      {"\"Параметры соединения\" opened, then \"Задать\" on a device server that never answers, again and "
       "again",
       [&] {
         Answering();
         Repeat([&] { ChooseThePortNamed(Silent); }, 250)();
       }},
      {"a parameter file loaded, then the port opened again, again and again, answering",
       [&] {
         // The network cases left their name on the port; the file names the adapter.
         for (int I = 0; I < 600 && Port->Opening(); ++I) RunEventLoop(100ms);
         Port->SetActive(false);
         Port->SetCOMPort(Adapter.Path());
         Answering();
         Repeat(LoadAndOpen, 250)();
       }},
      {"a parameter file loaded, then the port opened again, again and again, silent",
       [&] { Tell(Sim, "mute on", "answers muted"); }},
  };
  std::printf("%d s per case; probes every 50 ms\n\n", Seconds);
  std::printf("| case | probes | latest (ms) | share over 100 ms |\n|---|---|---|---|\n");
  std::string Notes;
  auto* Version = Main_Fm->findChild<QWidget*>("StatusPanel1");
  for (const TCase& C : Cases) {
    if (std::string(C.Name).find(Only) == std::string::npos) continue;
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
    Actions.Take();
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
    if (const std::string Timed = Actions.Take(); !Timed.empty())
      Notes += std::string(C.Name) + ": " + Timed + "\n";
    if (&C == &Cases[0])
      for (const auto& [Request, Count] : Requests(Sim, LogFrom))
        Notes += "idle, answering: request " + Request + " " +
                 std::to_string(double(Count) / Seconds).substr(0, 4) + "/s\n";
  }
  std::printf("\n%s", Notes.c_str());
  StopRepeat();
  std::remove(SetPath.c_str());
  Main_Fm->DestroyChildWindows();
  Module.reset();
  Main_Fm.reset();
  return 0;
}
