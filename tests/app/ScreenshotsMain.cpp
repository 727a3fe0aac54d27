// Renders every window of the program as the operator sees it, to PNG files
// in the folder given as the argument: run it under Xvfb (xvfb-run -a) or
// offscreen and look at the pictures.

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/Application.h"
#include "app/ConnectionType.h"
#include "app/ErrorGuard.h"
#include "app/MotionChart_Fm.h"
#include "app/NumberEdit.h"
#include "app/ParamFile.h"
#include "app/Program_Fr.h"
#include "app/Resources.h"
#include "app/Traffic_Fm.h"
#include "app/commands/CommandQueue.h"
#include "app/ports/OpenFailure.h"
#include "app/ports/PortSource.h"
#include "tags/PLCTagNumber.h"
#include "tests/app/ProgramFixture.h"
#include "tests/support/TestSupport.h"

namespace {

QString Folder;

void Settle(int Ms) {
  QDeadlineTimer Until(Ms);
  while (!Until.hasExpired()) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

void Save(QWidget* W, const char* Name) {
  Settle(300);
  const QString Path = QDir(Folder).filePath(Name);
  if (!W->grab().save(Path)) std::fprintf(stderr, "cannot write %s\n", qPrintable(Path));
  std::printf("%s\n", qPrintable(Path));
}

bool WaitFor(TMain_Fm& M, int Panel, const QString& Text) {
  QDeadlineTimer Until(20000);
  while (M.StatusText(Panel) != Text && !Until.hasExpired())
    QApplication::processEvents(QEventLoop::AllEvents, 50);
  return M.StatusText(Panel) == Text;
}

// The child windows closed once the line is free. The frame's own
// DestroyChildWindows would end its command queue, which the later pictures need.
void CloseChildren(TProgram& P) {
  if (!P.WaitIdle()) std::fprintf(stderr, "a command did not end\n");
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
  if (Next < Steps.size()) std::fprintf(stderr, "no box with \"%s\" came up\n", Steps[Next].Button);
}

// Ports as a machine with a USB adapter (the simulator's line) and two
// built-in ports would list them.
class TShownPorts : public ports::TPortSource {
 public:
  explicit TShownPorts(const std::string& Adapter) {
    ports::TPortFacts Usb;
    Usb.Path = Adapter;
    Usb.Bus = "usb";
    Usb.Product = "FT232R USB UART";
    Usb.Manufacturer = "FTDI";
    Usb.Serial = "A5069RR4";
    ports::TPortFacts S0, S1;
    S0.Path = "/dev/ttyS0";
    S0.Bus = "pnp";
    S1.Path = "/dev/ttyS1";
    S1.Bus = "pnp";
    S1.UartFound = false;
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

// The demo parameter file, naming Port in place of the simulator's fixed link.
QString DemoFileFor(const std::string& Port) {
  QFile In(QString::fromStdString(testsupport::SourceDir() + "/tools/demo.kvx"));
  In.open(QIODevice::ReadOnly | QIODevice::Text);
  QString Text = QString::fromUtf8(In.readAll());
  Text.replace("/tmp/tarnvik-controller", QString::fromStdString(Port));
  const QString Path = QDir(Folder).filePath("demo.kvx");
  QFile Out(Path);
  Out.open(QIODevice::WriteOnly | QIODevice::Text);
  Out.write(Text.toUtf8());
  return Path;
}

}  // namespace

int main(int argc, char** argv) {
  app::TApplication Application(argc, argv);
  Folder = argc > 1 ? QString(argv[1]) : QString(".");
  QDir().mkpath(Folder);
  {
    testsupport::TSimulator Sim;
    TProgram P;
    TMain_Fm& M = *P.Main_Fm;
    P.OpenPort(Sim.Port());
    if (!WaitFor(M, 1, "ver. 1.2")) std::fprintf(stderr, "the status bar never showed the version\n");
    Save(&M, "frame.png");

    // The editor waits for the read-back: while it runs the window does not open.
    M.ReadData->trigger();
    P.WaitIdle();
    M.Motion_Param->trigger();
    M.Input_Data->trigger();
    M.Output_Data->trigger();
    Sim.WriteLine("in 1 on");
    Sim.WriteLine("in 3 on");
    Settle(1500);
    Save(&M, "editor-monitors.png");
    CloseChildren(P);

    // The chart over the demo parameter file in each mode, and its PNG.
    // Loading closes the port; the mode is then set on the controller.
    M.ParamFile->LoadChosen(DemoFileFor(Sim.Port()));
    P.OpenPort(Sim.Port());
    M.Motion_Chart->trigger();
    for (int Mode = 0; Mode < 4; ++Mode) {
      P.Module->InfLoop->Write(Mode);
      Save(&M, qPrintable(QString("chart-mode%1.png").arg(Mode)));
    }
    if (auto* W = M.findChild<TMotionChart_Fm*>()) {
      W->SaveTo(QDir(Folder).filePath("chart-saved.png"));
      Save(W, "chart-window.png");
    }
    CloseChildren(P);

    // The traffic window over the status tick's exchanges and a read-back.
    M.Traffic->trigger();
    M.ReadData->trigger();
    Settle(2500);
    Save(&M, "traffic.png");
    CloseChildren(P);

    // A silent controller: version and counter greyed; the read-back's
    // progress with its "Отмена", pressed once it is seen.
    Sim.WriteLine("mute on");
    QDeadlineTimer Grey(20000);
    while (M.findChild<QWidget*>("StatusPanel1")->isEnabled() && !Grey.hasExpired())
      QApplication::processEvents(QEventLoop::AllEvents, 50);
    Save(&M, "silent.png");
    QTimer Cancel;
    QObject::connect(&Cancel, &QTimer::timeout, [&] {
      QWidget* Modal = QApplication::activeModalWidget();
      auto* Button = Modal != nullptr ? Modal->findChild<QPushButton*>("ReadDataCancel") : nullptr;
      if (Button == nullptr) return;
      Save(Modal, "read-back.png");
      Button->click();
      Cancel.stop();
    });
    Cancel.start(400);
    ErrorBoxOf([&] { M.ReadData->trigger(); });
    Sim.WriteLine("mute off");

    TShownPorts Shown(Sim.Port());
    TConnectionType::SetPortSource(&Shown);
    M.ConnectionType->trigger();
    Save(&M, "connection.png");
    if (auto* W = M.findChild<TConnectionType*>()) {
      W->Button2->click();
      QDeadlineTimer Until(20000);
      while (W->Searching() && !Until.hasExpired()) QApplication::processEvents(QEventLoop::AllEvents, 50);
      Save(&M, "connection-found.png");
      W->ComboBox1->showPopup();
      Save(W->ComboBox1->view()->window(), "connection-list.png");
      W->ComboBox1->hidePopup();
    }
    TConnectionType::SetPortSource(nullptr);
    M.About->trigger();
    Save(&M, "about.png");

    QMessageBox Box(QMessageBox::Critical, app::Title, app::ErrorText("--: Serial port does not exists!"),
                    QMessageBox::Ok, &M);
    Box.show();
    Save(&Box, "error.png");
    SaveBox(&M, ports::OpenFailureText("/dev/ttyUSB0", EACCES, {}, std::nullopt), "error-permission.png");
    SaveBox(&M, ports::OpenFailureText("/dev/ttyUSB0", EBUSY, {}, ports::TPortHolder{4242, "minicom"}),
            "error-busy.png");
    SaveBox(&M, ports::OpenFailureText("/dev/ttyS1", EIO, "Input/output error", std::nullopt),
            "error-other.png");
  }
  {
    // The editor with values the program does not know: the controller
    // refused the read when the port opened. Motions 1 to 3 are then typed
    // and written, and not yet stored; a value typed after that is not
    // written; motion 4 and the mode stay unknown.
    testsupport::TSimulator Sim;
    Sim.WriteLine("busy on");
    if (!Sim.WaitForLine("requests refused", std::chrono::seconds(10)))
      std::fprintf(stderr, "busy did not come\n");
    TProgram P;
    TMain_Fm& M = *P.Main_Fm;
    P.OpenPort(Sim.Port());
    Sim.WriteLine("busy off");
    if (!Sim.WaitForLine("requests served", std::chrono::seconds(10)))
      std::fprintf(stderr, "busy did not end\n");
    M.Motion_Param->trigger();
    TProgram_Fr* E = M.findChild<TProgram_Fr*>();
    if (E == nullptr) {
      std::fprintf(stderr, "the editor did not open\n");
      return 1;
    }
    const char* Values[3][5] = {{"1200", "800", "1500", "1500", "0"},
                                {"-2400", "1600", "3000", "2500", "150"},
                                {"600", "400", "800", "800", "250"}};
    for (int N = 1; N <= 3; ++N) {
      for (int R = 0; R < motion::RowCount; ++R)
        E->Field(motion::Rows()[R].Row, N)->setText(Values[N - 1][R]);
      const QString Error = ErrorBoxOf([&] { E->Button[N - 1]->click(); });
      if (!Error.isEmpty()) std::fprintf(stderr, "motion %d: %s\n", N, qPrintable(Error));
    }
    E->Field(motion::TRow::Vel, 3)->setText("450");
    E->Field(motion::TRow::Vel, 3)->setFocus();
    // The frame as wide as the editor and a little taller than it starts,
    // for the store row below it.
    M.resize(E->frameGeometry().width() + M.width() - M.Client()->width(), 760);
    if (!WaitFor(M, 1, "ver. 1.2")) std::fprintf(stderr, "the status bar never showed the version\n");
    Save(&M, "editor-unknown.png");

    // What the editor and the store ask, answered so that nothing changes.
    Answer({{"empty-fields.png", "Отмена"}}, [&] { E->Button[3]->click(); });
    Answer({{"store-question.png", "Отмена"}}, [&] { M.Store_Param->trigger(); });
    Answer({{"exit-question.png", "Нет"}, {"exit-store-question.png", "Отмена"}}, [&] { M.close(); });
    // Stored: both marks go.
    QString Error;
    Answer({{nullptr, "Сохранить"}}, [&] { Error = ErrorBoxOf([&] { M.Store_Param->trigger(); }); });
    if (!Error.isEmpty()) std::fprintf(stderr, "the store: %s\n", qPrintable(Error));
    Save(&M, "editor-stored.png");
  }
  return 0;
}
