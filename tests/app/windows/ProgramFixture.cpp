/*
 * Drives the whole program in-process for window tests: it builds the frame and the device module,
 * acts through the menu, the port and the command queue, then spins the event loop until the work
 * has ended. The waits share one end condition, Idle, bounded by CommandBound. Message boxes are
 * answered by polling timers that run while the action under test may still be blocked. RunTests
 * then decides whether a test class takes part in a run at all.
 */
#include "tests/app/windows/ProgramFixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>

#include "app/commands/CommandQueue.h"
#include "app/commands/OpeningRead.h"
#include "app/commands/ParamFile.h"
#include "app/windows/Program_Fr.h"
#include "commport/SerialPortDriver.h"
#include "tags/PLCTagNumber.h"
#include "tests/support/TestSupport.h"

namespace {

// Long enough for a read-back against a silent line with the program's settings.
constexpr int CommandBound = 60000;

// No command runs, and no parameter file waits for the port's close.
bool Idle() {
  if (app::Commands() != nullptr && app::Commands()->Running()) return false;
  for (QWidget* W : QApplication::topLevelWidgets())
    for (const TParamFile* F : W->findChildren<TParamFile*>())
      if (F->Loading()) return false;
  return true;
}

}  // namespace

TProgram::TProgram() : Main_Fm(std::make_unique<TMain_Fm>()), Module(std::make_unique<TDataModule1>()) {
  Main_Fm->show();
  // Shortcuts go to the active window only.
  QApplication::setActiveWindow(Main_Fm.get());
  if (!QTest::qWaitForWindowActive(Main_Fm.get())) qWarning("the frame did not become active");
}

TProgram::~TProgram() {
  // Child windows go first, while the module and its tags still exist; the frame outlasts both.
  Main_Fm->DestroyChildWindows();
  Module.reset();
  Main_Fm.reset();
}

void TProgram::OpenPort(const std::string& Name, int TimeoutMs) {
  TSerialPortDriver* Port = Module->SerialPortDriver1;
  // Taken before the port opens, so a read that ends early still counts. Idle alone could hold
  // before that read is even queued.
  const int Before = Main_Fm->OpeningRead()->Ended();
  Port->SetTimeout(TimeoutMs);
  Port->SetCOMPort(Name);
  Port->SetActive(true);
  // Without an open port no read follows, and the wait below would last its full bound.
  if (!Port->GetActive()) return;
  if (!QTest::qWaitFor([&] { return Main_Fm->OpeningRead()->Ended() > Before && Idle(); }, CommandBound))
    qWarning("the read after the port opened did not end");
}

bool TProgram::WaitIdle() { return QTest::qWaitFor(Idle, CommandBound); }

TProgram_Fr* TProgram::OpenEditor() {
  Main_Fm->Motion_Param->trigger();
  auto* E = Main_Fm->findChild<TProgram_Fr*>();
  // A null editor skips the wait. After a timeout the editor is still returned, so callers must
  // check for null only.
  if (E == nullptr || !WaitIdle()) qWarning("the editor did not open");
  return E;
}

void TProgram::WriteTag(TPLCTagNumber& Tag, double Value) {
  auto Command = std::make_unique<TDeviceCommand>(TDeviceCommand::TKind::Operator);
  Command->AddWrite(Tag, Value);
  if (Main_Fm->Commands()->Submit(std::move(Command)) == nullptr) qWarning("the write was refused");
  WaitIdle();
}

void TProgram::Load(TPLCTagNumber& Tag, double Value) {
  Tag.SetValue(Value);
  const std::vector<TPLCTagNumber*>& Tags = Module->ProgramTags();
  const auto It = std::find(Tags.begin(), Tags.end(), &Tag);
  // The position in ProgramTags is also the index in Known; a tag outside that list only gets its
  // value.
  if (It != Tags.end()) Module->Known().SetLoaded(static_cast<std::size_t>(It - Tags.begin()), Value);
}

std::shared_ptr<TTurnOnTheLine> TurnWhileASilentReadHoldsTheLine(testsupport::TSimulator& Sim,
                                                                 TSerialPortDriver& Port) {
  using namespace std::chrono_literals;
  Sim.WriteLine("mute on");
  if (!Sim.WaitForLine("answers muted", 10s) || !Sim.WaitForLine("request F7 ", 20s)) return nullptr;
  // Sampled once the request is out, so an equal count later means that nothing more was sent.
  const std::int64_t Sent = Port.GetTXBytes();
  // Shared with the timer's lambda, so the result stays valid even if the caller drops it. Port is
  // held by reference and must outlive the timer.
  auto Turn = std::make_shared<TTurnOnTheLine>();
  QTimer::singleShot(0, [Turn, &Port, Sent] {
    Turn->Fired = true;
    Turn->OnTheLine = Port.GetLocked() && Port.GetTXBytes() == Sent;
  });
  return Turn;
}

QString ErrorBoxOf(const std::function<void()>& Action) {
  QString Text;
  // The box is modal: it is looked for from inside its own event loop.
  QTimer Watch;
  Watch.setInterval(10);
  QObject::connect(&Watch, &QTimer::timeout, [&] {
    if (auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        Box != nullptr && Box->button(QMessageBox::Ok) != nullptr) {
      // Read before the click closes the box. The parts join as title|text|error; a later box
      // overwrites an earlier one.
      Text = Box->windowTitle() + "|" + Box->text() + "|" +
             (Box->icon() == QMessageBox::Critical ? "error" : "other");
      Box->button(QMessageBox::Ok)->click();
    }
  });
  // Started before Action, which may not return until its box is closed.
  Watch.start();
  Action();
  // The box of a command comes once it has ended.
  if (!QTest::qWaitFor([] { return Idle() && QApplication::activeModalWidget() == nullptr; }, CommandBound))
    qWarning("the command did not end");
  return Text;
}

// The texts of the boxes named Name that come up while Action runs, each
// closed with its button, then the text of an error box, if one came.
QStringList BoxesOf(const QString& Name, const std::function<void()>& Action) {
  QStringList Texts;
  QTimer Watch;
  Watch.setInterval(10);
  QObject::connect(&Watch, &QTimer::timeout, [&] {
    auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (Box == nullptr || Box->objectName() != Name || Box->buttons().isEmpty()) return;
    Texts << Box->text();
    Box->buttons().first()->click();
  });
  Watch.start();
  // ErrorBoxOf also waits for the queued commands, so Watch keeps answering named boxes until they
  // end.
  if (const QString Error = ErrorBoxOf(Action); !Error.isEmpty()) Texts << Error;
  return Texts;
}

int RunTests(QObject& Tests, int argc, char** argv) {
  static const QStringList WithValue = {"-o",        "-maxwarnings", "-eventdelay",
                                        "-keydelay", "-mousedelay",  "-platform"};
  bool Named = false, Mine = false;
  for (int I = 1; I < argc; ++I) {
    const QString Arg = argv[I];
    // Skips options and their values: in "-o out.txt Foo:row" only "Foo:row" counts as a test
    // name.
    if (Arg.startsWith('-') || WithValue.contains(QString(argv[I - 1]))) continue;
    Named = true;
    // The data row is cut off and parentheses added, as indexOfMethod looks up full signatures:
    // "Foo:row" becomes "Foo()".
    const QString Function = Arg.section(':', 0, 0) + "()";
    Mine = Mine || Tests.metaObject()->indexOfMethod(Function.toLatin1().constData()) >= 0;
  }
  if (Named && !Mine) return 0;
  return QTest::qExec(&Tests, argc, argv);
}
