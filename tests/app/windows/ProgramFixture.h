#pragma once

#include <QList>
#include <QMdiSubWindow>
#include <QObject>
#include <QString>
#include <QStringList>
#include <clocale>
#include <functional>
#include <memory>
#include <string>

#include "app/device/DataModule1.h"
#include "app/windows/Main_Fm.h"

// The program as it runs: the frame, then the device module, taken down in
// reverse order.
class TProgram_Fr;
class TSerialPortDriver;
namespace testsupport {
class TSimulator;
}

struct TProgram {
  std::unique_ptr<TMain_Fm> Main_Fm;
  std::unique_ptr<TDataModule1> Module;

  TProgram();
  ~TProgram();
  // Opens the port on Name the way the connection window does, and waits for
  // the program's own read that follows (when the port opened).
  void OpenPort(const std::string& Name, int TimeoutMs = 2000);
  // Runs the event loop until no command is queued or running; false when
  // that took too long.
  bool WaitIdle();
  // Opens the motion editor and waits for the mode it writes back.
  TProgram_Fr* OpenEditor();
  // Writes Value to Tag as an operator's command, and waits for it.
  void WriteTag(TPLCTagNumber& Tag, double Value);
  // Gives Tag the value Value as a parameter file would.
  void Load(TPLCTagNumber& Tag, double Value);
};

// The frame's open child windows of class T.
template <class T>
QList<T*> ChildrenOf(TMain_Fm& Main) {
  QList<T*> Found;
  for (QMdiSubWindow* W : Main.Client()->subWindowList())
    if (auto* C = qobject_cast<T*>(W)) Found << C;
  return Found;
}

// Whether the event loop turned while a read the controller does not answer
// still held the line.
struct TTurnOnTheLine {
  bool Fired = false;
  bool OnTheLine = false;
};
// Mutes Sim, waits for a request on the line (the port then waits seconds
// for its answer, holding the line) and queues a zero-timer that notes, when
// it fires, whether the port is still reserved and has sent nothing since;
// null when the controller did not fall silent or no request came.
std::shared_ptr<TTurnOnTheLine> TurnWhileASilentReadHoldsTheLine(testsupport::TSimulator& Sim,
                                                                 TSerialPortDriver& Port);

// Runs Action and waits for the commands it queued; answers the text of the
// error box that came up (closed with OK), or an empty text when none did.
QString ErrorBoxOf(const std::function<void()>& Action);

// The texts of the boxes named Name that come up while Action runs, each
// closed with its first button, then the text of an error box, if one came.
QStringList BoxesOf(const QString& Name, const std::function<void()>& Action);

// Sets the C library's number locale, as the environment would, for the
// test's scope; Ok tells whether the locale is installed.
struct TNumericLocale {
  explicit TNumericLocale(const char* Name) : Old(std::setlocale(LC_NUMERIC, nullptr)) {
    Ok = std::setlocale(LC_NUMERIC, Name) != nullptr;
  }
  ~TNumericLocale() { std::setlocale(LC_NUMERIC, Old.c_str()); }
  std::string Old;
  bool Ok = false;
};

// Runs one test class; when test functions are named on the command line, a
// class that has none of them is skipped instead of failing.
int RunTests(QObject& Tests, int argc, char** argv);

// Every window test class, run by the one test executable.
int RunDeviceModuleTests(int argc, char** argv);
int RunMainWindowTests(int argc, char** argv);
int RunConnectionWindowTests(int argc, char** argv);
int RunMonitorsTests(int argc, char** argv);
int RunEditorTests(int argc, char** argv);
int RunReadBackTests(int argc, char** argv);
int RunParamFileTests(int argc, char** argv);
int RunOperatorSessionTests(int argc, char** argv);
int RunManualPathTests(int argc, char** argv);
int RunFaultsTests(int argc, char** argv);
int RunExitQuestionTests(int argc, char** argv);
int RunTrafficWindowTests(int argc, char** argv);
int RunMotionChartTests(int argc, char** argv);
int RunStoreTests(int argc, char** argv);
int RunHandOffTests(int argc, char** argv);
int RunLanguageTests(int argc, char** argv);
int RunNetworkLineTests(int argc, char** argv);
