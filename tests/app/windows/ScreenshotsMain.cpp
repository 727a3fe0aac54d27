// Renders every window of the program as the operator sees it, to PNG files
// in the folder given as the argument: run it under Xvfb (xvfb-run -a) or
// offscreen and look at the pictures. The user manual's pictures are made
// by it at build time, so it fails (exit 1) when a picture is not as meant:
// a wait that ran out, a window that did not open, a file not written.
//
// No device of the machine is touched: the ports it shows are the
// simulator's line and pseudo-terminals of its own.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QtTest>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/commands/CommandQueue.h"
#include "app/commands/ParamFile.h"
#include "app/ports/OpenFailure.h"
#include "app/ports/PortSource.h"
#include "app/shell/Application.h"
#include "app/shell/ErrorGuard.h"
#include "app/shell/Resources.h"
#include "app/widgets/Lamp.h"
#include "app/widgets/NumberEdit.h"
#include "app/windows/AboutBox.h"
#include "app/windows/ConnectionType.h"
#include "app/windows/Input_Data.h"
#include "app/windows/MotionChart_Fm.h"
#include "app/windows/Output_Data.h"
#include "app/windows/Program_Fr.h"
#include "app/windows/Traffic_Fm.h"
#include "commport/SerialPortDriver.h"
#include "tags/PLCTagNumber.h"
#include "tests/app/windows/ProgramFixture.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;

QString Folder;
int Failures = 0;

// Bounds for what the pictures wait for; generous, as a loaded build machine is slow.
constexpr int WaitBound = 20000;
const QColor Lime(0, 255, 0);

__attribute__((format(printf, 1, 2))) void Fail(const char* Format, ...) {
  std::va_list Args;
  va_start(Args, Format);
  std::fputs("tarnvik-screenshots: ", stderr);
  std::vfprintf(stderr, Format, Args);
  std::fputc('\n', stderr);
  va_end(Args);
  ++Failures;
}

void Settle(int Ms) {
  QDeadlineTimer Until(Ms);
  while (!Until.hasExpired()) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Waits for Done with a bound; a picture taken without it would show something else.
bool WaitUntil(const std::function<bool()>& Done, const char* What) {
  if (QTest::qWaitFor(Done, WaitBound)) return true;
  Fail("%s did not come", What);
  return false;
}

void Save(QWidget* W, const char* Name) {
  if (W == nullptr) {
    Fail("no window for %s", Name);
    return;
  }
  Settle(300);
  const QString Path = QDir(Folder).filePath(Name);
  // The picture says how large it is on the screen: under a scale factor it
  // has more pixels than the screen has dots, and a document prints it at its size.
  QImage Picture = W->grab().toImage();
  const int DotsPerMeter = qRound(W->logicalDpiX() / 0.0254 * Picture.devicePixelRatio());
  Picture.setDotsPerMeterX(DotsPerMeter);
  Picture.setDotsPerMeterY(DotsPerMeter);
  if (!Picture.save(Path))
    Fail("cannot write %s", qPrintable(Path));
  else
    std::printf("%s\n", qPrintable(Path));
}

bool WaitFor(TMain_Fm& M, int Panel, const QString& Text) {
  return WaitUntil([&] { return M.StatusText(Panel) == Text; },
                   qPrintable("\"" + Text + "\" in the status bar"));
}

// The frame's one open child window of class T, or null.
template <class T>
T* Child(TMain_Fm& M) {
  return ChildrenOf<T>(M).value(0);
}

// The child windows closed once the line is free. The frame's own
// DestroyChildWindows would end its command queue, which the later pictures need.
void CloseChildren(TProgram& P) {
  if (!P.WaitIdle()) Fail("a command did not end");
  for (QMdiSubWindow* W : P.Main_Fm->Client()->subWindowList()) delete W;
}

// A question box that Action brings up: saved as File (unless none is
// given), then answered with the button captioned Button.
struct TAnswer {
  const char* File;
  const char* Button;
};

void Answer(const std::vector<TAnswer>& Steps, const std::function<void()>& Action) {
  std::size_t Next = 0;
  QTimer Look;
  QObject::connect(&Look, &QTimer::timeout, [&] {
    auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (Box == nullptr || Next >= Steps.size()) return;
    for (QAbstractButton* B : Box->buttons()) {
      if (B->text() != QString::fromUtf8(Steps[Next].Button)) continue;
      // Saving runs the event loop: this box is not to be taken twice.
      Look.stop();
      if (Steps[Next].File != nullptr) Save(Box, Steps[Next].File);
      ++Next;
      B->click();
      Look.start();
      return;
    }
  });
  Look.start(100);
  Action();
  if (Next < Steps.size()) Fail("no box with \"%s\" came up", Steps[Next].Button);
}

// A pseudo-terminal whose far end nobody answers: a port with no controller.
class TSilentLine {
 public:
  TSilentLine() {
    FMaster = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (FMaster < 0 || grantpt(FMaster) != 0 || unlockpt(FMaster) != 0 || ptsname(FMaster) == nullptr) {
      Fail("no pseudo-terminal: %s", std::strerror(errno));
      return;
    }
    FPath = ptsname(FMaster);
  }
  ~TSilentLine() {
    if (FMaster >= 0) close(FMaster);
  }
  TSilentLine(const TSilentLine&) = delete;
  TSilentLine& operator=(const TSilentLine&) = delete;
  const std::string& Path() const { return FPath; }

 private:
  int FMaster = -1;
  std::string FPath;
};

// Ports as a machine with a USB adapter (the simulator's line) and two
// built-in ports would list them: one where no controller answers, one that
// another program holds.
class TShownPorts : public ports::TPortSource {
 public:
  TShownPorts(const std::string& Adapter, const std::string& Quiet, const std::string& Held) {
    ports::TPortFacts Usb;
    Usb.Path = Adapter;
    Usb.Bus = "usb";
    Usb.Product = "FT232R USB UART";
    Usb.Manufacturer = "FTDI";
    Usb.Serial = "A5069RR4";
    ports::TPortFacts S0, S1;
    S0.Path = Quiet;
    S0.Bus = "pnp";
    S1.Path = Held;
    S1.Bus = "pnp";
    FDevices = {Usb, S0, S1};
  }
  std::vector<ports::TPortFacts> Devices() override { return FDevices; }

 private:
  std::vector<ports::TPortFacts> FDevices;
};

void SaveBox(QWidget* Parent, const std::string& Text, const char* Name) {
  QMessageBox Box(QMessageBox::Critical, app::Title, app::ErrorText(QString::fromStdString(Text)),
                  QMessageBox::Ok, Parent);
  Box.show();
  Save(&Box, Name);
}

// The demo parameter file, naming Port in place of the simulator's link.
QString DemoFileFor(const std::string& Port) {
  QFile In(QString::fromStdString(testsupport::SourceDir() + "/tools/demo.kvx"));
  if (!In.open(QIODevice::ReadOnly | QIODevice::Text)) Fail("cannot read %s", qPrintable(In.fileName()));
  QString Text = QString::fromUtf8(In.readAll());
  Text.replace(QRegularExpression("^Port=.*$", QRegularExpression::MultilineOption),
               "Port=" + QString::fromStdString(Port));
  const QString Path = QDir(Folder).filePath("demo.kvx");
  QFile Out(Path);
  if (!Out.open(QIODevice::WriteOnly | QIODevice::Text) || Out.write(Text.toUtf8()) < 0)
    Fail("cannot write %s", qPrintable(Path));
  return Path;
}

// The editor and the two monitors over the controller: inputs 1 and 3 on,
// then the output lit by a motion slow enough to outlast the picture.
void EditorAndMonitors(TProgram& P, testsupport::TSimulator& Sim) {
  TMain_Fm& M = *P.Main_Fm;
  // The editor waits for the read-back: while it runs the window does not open.
  M.ReadData->trigger();
  P.WaitIdle();
  M.Motion_Param->trigger();
  M.Input_Data->trigger();
  M.Output_Data->trigger();
  TInput_Data* In = Child<TInput_Data>(M);
  TOutput_Data* Out = Child<TOutput_Data>(M);
  if (In == nullptr || Out == nullptr) {
    Fail("the monitors did not open");
    return;
  }
  Sim.WriteLine("in 1 on");
  Sim.WriteLine("in 3 on");
  WaitUntil([&] { return In->Input1->Fill() == Lime && In->Input3->Fill() == Lime; }, "inputs 1 and 3 lit");
  Save(&M, "editor-monitors.png");
  Save(In, "inputs.png");
  Sim.WriteLine("stop");
  Sim.WriteLine("set 32 30000");
  Sim.WriteLine("set 8 100");
  Sim.WriteLine("in 3 off");
  Sim.WriteLine("start");
  WaitUntil([&] { return Out->Output->Fill() == Lime; }, "the output lit");
  Save(Out, "outputs.png");
  Sim.WriteLine("stop");
  // The controller's own values back, for the pictures that follow.
  Sim.WriteLine("in 1 off");
  Sim.WriteLine("power-cycle");
  CloseChildren(P);
}

// The chart over the demo parameter file in each mode, and its PNG.
// Loading closes the port; the mode is then set on the controller.
void Chart(TProgram& P, testsupport::TSimulator& Sim) {
  TMain_Fm& M = *P.Main_Fm;
  M.ParamFile->LoadChosen(DemoFileFor(Sim.Port()));
  P.OpenPort(Sim.Port());
  M.Motion_Chart->trigger();
  for (int Mode = 0; Mode < 4; ++Mode) {
    P.Module->InfLoop->Write(Mode);
    Save(&M, qPrintable(QString("chart-mode%1.png").arg(Mode)));
  }
  if (auto* W = Child<TMotionChart_Fm>(M)) {
    W->SaveTo(QDir(Folder).filePath("chart-saved.png"));
    Save(W, "chart-window.png");
  } else {
    Fail("the chart did not open");
  }
  CloseChildren(P);
}

// A recording of motion 2 of the demo file (inputs 3 on, mode "once"),
// started by input 1 once the recording runs, drawn against its plan.
void ChartRecording(TProgram& P, testsupport::TSimulator& Sim) {
  TMain_Fm& M = *P.Main_Fm;
  M.ParamFile->LoadChosen(DemoFileFor(Sim.Port()));
  P.Module->SerialPortDriver1->SetWriteReadDelay(0);
  P.OpenPort(Sim.Port());
  P.Module->InfLoop->Write(1);
  Sim.WriteLine("in 3 on");
  M.Motion_Chart->trigger();
  auto* W = Child<TMotionChart_Fm>(M);
  if (W == nullptr) {
    Fail("the chart did not open");
    return;
  }
  W->Record->click();
  Settle(500);
  // Earlier motions' ends are not this one's; the loop runs meanwhile, so
  // that the samples come in.
  const auto Ends = [&] {
    int N = 0;
    for (const std::string& L : Sim.Lines()) N += L.find("done, counter") != std::string::npos ? 1 : 0;
    return N;
  };
  const int Before = Ends();
  Sim.WriteLine("in 1 on");
  Sim.WriteLine("in 1 off");
  WaitUntil([&] { return Ends() > Before; }, "the motion's end");
  Settle(800);
  W->StopRecord->click();
  WaitUntil([&] { return W->TraceMotions->text().startsWith("Движение 2"); }, "the recorded motion");
  Save(W, "chart-recording.png");
  Sim.WriteLine("in 3 off");
  Sim.WriteLine("power-cycle");
  CloseChildren(P);
}

// The traffic window over the status tick's exchanges and a read-back.
void Traffic(TProgram& P) {
  TMain_Fm& M = *P.Main_Fm;
  M.Traffic->trigger();
  M.ReadData->trigger();
  P.WaitIdle();
  Settle(1500);
  Save(&M, "traffic.png");
  Save(Child<TTraffic_Fm>(M), "traffic-window.png");
  CloseChildren(P);
}

// The read-back's progress part way, over a controller that answers late;
// then "Отмена", and the message that names what was not read.
void ReadBackProgress(TProgram& P, testsupport::TSimulator& Sim) {
  TMain_Fm& M = *P.Main_Fm;
  Sim.WriteLine("delay 150");
  if (!Sim.WaitForLine("ms late", 10s)) Fail("the late answers did not begin");
  bool Seen = false;
  QTimer Look;
  QObject::connect(&Look, &QTimer::timeout, [&] {
    QWidget* Modal = QApplication::activeModalWidget();
    auto* Count = Modal != nullptr ? Modal->findChild<QLabel*>("ReadDataCount") : nullptr;
    auto* Cancel = Modal != nullptr ? Modal->findChild<QPushButton*>("ReadDataCancel") : nullptr;
    if (Count == nullptr || Cancel == nullptr || Count->text().section(' ', 0, 0).toInt() < 8) return;
    Look.stop();
    Seen = true;
    Save(Modal, "read-back.png");
    Cancel->click();
  });
  Look.start(20);
  const QString Error = ErrorBoxOf([&] { M.ReadData->trigger(); });
  if (!Seen) Fail("the read-back's progress was not seen");
  if (!Error.contains("чтение отменено")) Fail("the cancelled read-back said: %s", qPrintable(Error));
  Sim.WriteLine("delay 0");
}

// A silent controller: version and counter greyed.
void Silent(TProgram& P, testsupport::TSimulator& Sim) {
  TMain_Fm& M = *P.Main_Fm;
  Sim.WriteLine("mute on");
  QWidget* Version = M.findChild<QWidget*>("StatusPanel1");
  WaitUntil([&] { return Version != nullptr && !Version->isEnabled(); }, "the greyed version");
  Save(&M, "silent.png");
  Sim.WriteLine("mute off");
  WaitUntil([&] { return Version != nullptr && Version->isEnabled(); }, "the version in black again");
}

// The connection window before and after "Найти", and its list with what
// the search found on each port.
void Connection(TProgram& P, testsupport::TSimulator& Sim) {
  TMain_Fm& M = *P.Main_Fm;
  TSilentLine Quiet, Other;
  testsupport::TPortHolder Holder(Other.Path());
  TShownPorts Shown(Sim.Port(), Quiet.Path(), Other.Path());
  TConnectionType::SetPortSource(&Shown);
  M.ConnectionType->trigger();
  // The port closes once the exchange on the line is over; until then the
  // search would find it held.
  TSerialPortDriver* Port = P.Module->SerialPortDriver1;
  WaitUntil([&] { return !Port->GetActive() && !Port->Closing(); }, "the port's close");
  Save(&M, "connection.png");
  if (auto* W = Child<TConnectionType>(M)) {
    W->Button2->click();
    WaitUntil([&] { return !W->Searching(); }, "the end of the search");
    if (!W->SearchState->text().contains(QString::fromStdString(Sim.Port())))
      Fail("the search said: %s", qPrintable(W->SearchState->text()));
    Save(&M, "connection-found.png");
    Save(W, "connection-window.png");
    W->ComboBox1->showPopup();
    Save(W->ComboBox1->view()->window(), "connection-list.png");
    W->ComboBox1->hidePopup();
  } else {
    Fail("the connection window did not open");
  }
  CloseChildren(P);
  TConnectionType::SetPortSource(nullptr);
}

void About(TProgram& P) {
  TMain_Fm& M = *P.Main_Fm;
  M.About->trigger();
  Save(&M, "about.png");
  Save(Child<TAboutBox>(M), "about-window.png");
  CloseChildren(P);
}

void ErrorBoxes(TMain_Fm& M) {
  SaveBox(&M, "--: Serial port does not exists!", "error.png");
  SaveBox(&M, ports::OpenFailureText("/dev/ttyUSB0", EACCES, {}, std::nullopt), "error-permission.png");
  SaveBox(&M, ports::OpenFailureText("/dev/ttyUSB0", EBUSY, {}, ports::TPortHolder{4242, "minicom"}),
          "error-busy.png");
  SaveBox(&M, ports::OpenFailureText("/dev/ttyS1", EIO, "Input/output error", std::nullopt),
          "error-other.png");
}

// The editor with values the program does not know: the controller
// refused the read when the port opened. Motions 1 to 3 are then typed
// and written, and not yet stored; a value typed after that is not
// written; motion 4 and the mode stay unknown.
void UnknownValues() {
  testsupport::TSimulator Sim;
  Sim.WriteLine("busy on");
  if (!Sim.WaitForLine("requests refused", 10s)) Fail("busy did not come");
  TProgram P;
  TMain_Fm& M = *P.Main_Fm;
  P.OpenPort(Sim.Port());
  Sim.WriteLine("busy off");
  if (!Sim.WaitForLine("requests served", 10s)) Fail("busy did not end");
  M.Motion_Param->trigger();
  TProgram_Fr* E = M.findChild<TProgram_Fr*>();
  if (E == nullptr) {
    Fail("the editor did not open");
    return;
  }
  const char* Values[3][5] = {{"1200", "800", "1500", "1500", "0"},
                              {"-2400", "1600", "3000", "2500", "150"},
                              {"600", "400", "800", "800", "250"}};
  for (int N = 1; N <= 3; ++N) {
    for (int R = 0; R < motion::RowCount; ++R) E->Field(motion::Rows()[R].Row, N)->setText(Values[N - 1][R]);
    const QString Error = ErrorBoxOf([&] { E->Button[N - 1]->click(); });
    if (!Error.isEmpty()) Fail("motion %d: %s", N, qPrintable(Error));
  }
  E->Field(motion::TRow::Vel, 3)->setText("450");
  E->Field(motion::TRow::Vel, 3)->setFocus();
  // The frame as wide as the editor and as tall as it needs, for the rows
  // below the mode.
  M.resize(E->frameGeometry().width() + M.width() - M.Client()->width(),
           E->frameGeometry().height() + M.height() - M.Client()->height());
  WaitFor(M, 1, "ver. 1.2");
  Save(&M, "editor-unknown.png");

  // What the editor and the store ask, answered so that nothing changes.
  Answer({{"empty-fields.png", "Отмена"}}, [&] { E->Button[3]->click(); });
  Answer({{"store-question.png", "Отмена"}}, [&] { M.Store_Param->trigger(); });
  Answer({{"exit-question.png", "Нет"}, {"exit-store-question.png", "Отмена"}}, [&] { M.close(); });
  // Stored: both marks go.
  QString Error;
  Answer({{nullptr, "Сохранить"}}, [&] { Error = ErrorBoxOf([&] { M.Store_Param->trigger(); }); });
  if (!Error.isEmpty()) Fail("the store: %s", qPrintable(Error));
  Save(&M, "editor-stored.png");
}

}  // namespace

int main(int argc, char** argv) {
  app::TApplication Application(argc, argv);
  Folder = argc > 1 ? QString(argv[1]) : QString(".");
  if (!QDir().mkpath(Folder)) {
    Fail("cannot create %s", qPrintable(Folder));
    return 1;
  }
  try {
    {
      testsupport::TSimulator Sim;
      TProgram P;
      TMain_Fm& M = *P.Main_Fm;
      P.OpenPort(Sim.Port());
      WaitFor(M, 1, "ver. 1.2");
      Save(&M, "frame.png");
      EditorAndMonitors(P, Sim);
      Chart(P, Sim);
      ChartRecording(P, Sim);
      Traffic(P);
      ReadBackProgress(P, Sim);
      Silent(P, Sim);
      Connection(P, Sim);
      About(P);
      ErrorBoxes(M);
    }
    UnknownValues();
  } catch (const std::exception& E) {
    Fail("%s", E.what());
  }
  return Failures == 0 ? 0 : 1;
}
