#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

#include "app/commands/CommandQueue.h"
#include "app/widgets/NumberEdit.h"
#include "app/widgets/RadioGroup.h"
#include "app/windows/Program_Fr.h"
#include "tags/PLCTagNumber.h"
#include "tests/app/windows/ProgramFixture.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

// What the modal progress said, as often as the event loop ran meanwhile.
class TProgressWatch {
 public:
  TProgressWatch() {
    FTimer.setInterval(5);
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
      QWidget* Modal = QApplication::activeModalWidget();
      auto* Count = Modal != nullptr ? Modal->findChild<QLabel*>("ReadDataCount") : nullptr;
      if (Count != nullptr && (Seen.isEmpty() || Seen.back() != Count->text())) Seen << Count->text();
    });
    FTimer.start();
  }
  QStringList Seen;

 private:
  QTimer FTimer;
};

void SetRegister(testsupport::TSimulator& Sim, int Address, int Value) {
  Sim.WriteLine("set " + std::to_string(Address) + " " + std::to_string(Value));
  QVERIFY(Sim.WaitForLine("register " + std::to_string(Address) + " =", 10s));
}

// Runs the event loop until the simulator logs Text.
bool Await(testsupport::TSimulator& Sim, const std::string& Text) {
  QDeadlineTimer Bound(20000);
  while (!Sim.WaitForLine(Text, 0ms)) {
    if (Bound.hasExpired()) return false;
    QTest::qWait(20);
  }
  return true;
}

// The driver's background reads: inputs, version and counter.
bool Scanned(const std::string& Line) {
  return Line.find("request F7 01 ") != std::string::npos ||
         Line.find("request F7 03 00 FE ") != std::string::npos ||
         Line.find("request F7 03 00 E0 ") != std::string::npos;
}

// Reads of one register that are not background reads; the driver's own
// reads proving the line in step ask for a coil or two registers.
int ReadBackRequests(const testsupport::TSimulator& Sim) {
  int N = 0;
  for (const std::string& L : Sim.Lines())
    if (L.rfind("request F7 03 ", 0) == 0 && L.compare(20, 6, "00 01 ") == 0 && !Scanned(L)) ++N;
  return N;
}

// Runs the event loop until a line after the first Skip ones holds Text.
bool AwaitAfter(testsupport::TSimulator& Sim, std::size_t Skip, const std::string& Text) {
  QDeadlineTimer Bound(20000);
  for (;;) {
    const std::vector<std::string> Lines = Sim.Lines();
    for (std::size_t I = Skip; I < Lines.size(); ++I)
      if (Lines[I].find(Text) != std::string::npos) return true;
    if (Bound.hasExpired()) return false;
    QTest::qWait(20);
  }
}

}  // namespace

class TReadBackTest : public QObject {
  Q_OBJECT

 private slots:
  // The 21 reads in their order, no background read between them; then the
  // editor refilled and its mode written back.
  void ReadsInOrderIntoTheOpenEditor() {
    testsupport::TSimulator Sim(false, {"--verbose"});
    TProgram P;
    P.OpenPort(Sim.Port());
    P.Main_Fm->Motion_Param->trigger();
    auto* E = P.Main_Fm->findChild<TProgram_Fr*>();
    QCOMPARE(E->RadioGroup1->ItemIndex(), 1);
    QVERIFY(P.WaitIdle());
    SetRegister(Sim, 32, 65535);
    SetRegister(Sim, 48, 0);
    // Let both timers fall due during the reads.
    QVERIFY(Await(Sim, "request F7 01 00 04"));

    TProgressWatch Watch;
    const std::size_t Before = Sim.Lines().size();
    QCOMPARE(ErrorBoxOf([&] { P.Main_Fm->ReadData->trigger(); }), QString());
    QVERIFY(Sim.WaitForLine("request F7 06 00 30 00 00", 10s));

    std::vector<std::string> Requests;
    const std::vector<std::string> Lines = Sim.Lines();
    for (std::size_t I = Before; I < Lines.size(); ++I)
      if (Lines[I].rfind("request ", 0) == 0) Requests.push_back(Lines[I].substr(8, 17));
    // In the model's order, one read per value, nothing in between.
    const auto Read = [](int Register) {
      return QString("F7 03 00 %1 00 01").arg(Register, 2, 16, QChar('0')).toUpper().toStdString();
    };
    const std::vector<motion::TValue>& Order = motion::Values();
    auto First = std::find(Requests.begin(), Requests.end(), Read(Order.front().Register()));
    QVERIFY(Requests.end() - First >= static_cast<std::ptrdiff_t>(Order.size()) + 1);
    for (const motion::TValue& V : Order) QCOMPARE(*First++, Read(V.Register()));
    // The mode goes back as a command of its own, once the reads are done.
    while (First != Requests.end() && Scanned("request " + *First)) ++First;
    QVERIFY(First != Requests.end());
    QCOMPARE(*First, std::string("F7 06 00 30 00 00"));

    QCOMPARE(E->Field(motion::TRow::Move, 1)->text(), QString("-1"));
    QCOMPARE(E->Field(motion::TRow::Vel, 1)->text(), QString("1000"));
    QCOMPARE(E->Field(motion::TRow::Move, 3)->text(), QString("-1500"));
    QCOMPARE(E->Field(motion::TRow::Time, 4)->text(), QString("500"));
    QCOMPARE(E->RadioGroup1->ItemIndex(), 0);
    // The count moves on while the reads go (the event loop comes round
    // between them).
    QVERIFY2(Watch.Seen.size() >= 10, qPrintable(Watch.Seen.join(',')));
    for (int I = 1; I < Watch.Seen.size(); ++I)
      QVERIFY(Watch.Seen[I - 1].split(' ')[0].toInt() < Watch.Seen[I].split(' ')[0].toInt());
    // The editor still follows the inputs.
    QVERIFY(Await(Sim, "request F7 01 00 04"));
  }

  // Only what the controller confirmed replaces a field: a read refused,
  // unanswered or cancelled leaves a typed field and an untouched one, text
  // and mark, as they were. A silent controller is found out after two
  // requests.
  void KeepsTypedValuesWhateverTheReadGets() {
    const struct {
      const char* Name;
      const char* Console;  // what the controller does meanwhile
      bool Cancel;
      const char* Typed;  // Vel_1 afterwards (typed 750)
      bool TypedMarked;
      const char* Untouched;  // Vel_2 afterwards
      int Requests;           // read-back requests sent (negative: at most that many)
      const char* Said;       // part of the message, or none
    } Cases[] = {
        {"answered", nullptr, false, "1111", false, "2222", 21, nullptr},
        {"refused", "busy on", false, "750", true, "2000", 21, "контроллер отказал в запросе"},
        // Two in a row on the line: a background read that just went
        // unanswered counts as the first.
        {"silent", "mute on", false, "750", true, "2000", -2,
         "Не прочитано 21 из 21 значений: контроллер не отвечает"},
        // The read of the first value may be on its way already.
        {"cancelled", nullptr, true, "750", true, "2000", -1, "чтение отменено"},
    };
    for (const auto& C : Cases) {
      testsupport::TSimulator Sim(false, {"--verbose", "--link", ""});
      TProgram P;
      P.OpenPort(Sim.Port(), 300);
      P.Main_Fm->Motion_Param->trigger();
      auto* E = P.Main_Fm->findChild<TProgram_Fr*>();
      QVERIFY(P.WaitIdle());
      TNumberEdit* Typed = E->Field(motion::TRow::Vel, 1);
      TNumberEdit* Untouched = E->Field(motion::TRow::Vel, 2);
      Typed->selectAll();
      QTest::keyClicks(Typed, "750");
      QVERIFY(Typed->Marked());
      SetRegister(Sim, motion::Register(motion::TRow::Vel, 1), 1111);
      SetRegister(Sim, motion::Register(motion::TRow::Vel, 2), 2222);
      if (C.Console) {
        Sim.WriteLine(C.Console);
        QVERIFY(
            Sim.WaitForLine(C.Console == std::string("busy on") ? "requests refused" : "answers muted", 10s));
      }
      const int Before = ReadBackRequests(Sim);
      const QString Said = ErrorBoxOf([&] {
        P.Main_Fm->ReadData->trigger();
        // Before the second value's read can go out.
        if (C.Cancel) P.Main_Fm->Commands()->Current()->Cancel();
      });
      QVERIFY(P.WaitIdle());
      // Once a later request is logged (a background read, or the read that
      // proves the line after a silence), so is every request before it.
      QVERIFY(AwaitAfter(Sim, Sim.Lines().size(), "request F7 "));
      QVERIFY2(Typed->text() == C.Typed, C.Name);
      QVERIFY2(Typed->Marked() == C.TypedMarked, C.Name);
      QVERIFY2(Untouched->text() == C.Untouched, C.Name);
      QVERIFY2(!Untouched->Marked(), C.Name);
      const int Sent = ReadBackRequests(Sim) - Before;
      QVERIFY2(C.Requests >= 0 ? Sent == C.Requests : Sent <= -C.Requests,
               qPrintable(QString("%1: %2 requests").arg(C.Name).arg(ReadBackRequests(Sim) - Before)));
      if (C.Said)
        QVERIFY2(Said.contains(QString::fromUtf8(C.Said)) && Said.contains("Эти поля остались как были"),
                 qPrintable(Said));
      else
        QVERIFY2(Said.isEmpty(), qPrintable(Said));
    }
  }

  // "Отмена" against a silent controller: the read in flight ends, nothing
  // more goes out, the editor keeps what it showed and the message counts
  // every value not read.
  void CancelStopsAfterTheReadInFlight() {
    testsupport::TSimulator Sim(false, {"--verbose"});
    TProgram P;
    // Long enough for the press to come while the first read waits, also
    // on a loaded machine where the simulator reports the request late.
    P.OpenPort(Sim.Port(), 5000);
    P.Main_Fm->Motion_Param->trigger();
    auto* E = P.Main_Fm->findChild<TProgram_Fr*>();
    QVERIFY(P.WaitIdle());
    Sim.WriteLine("mute on");
    QVERIFY(Sim.WaitForLine("answers muted", 10s));

    // Pressed once the first read is on the line.
    const int Base = ReadBackRequests(Sim);
    int SentAtCancel = -1;
    QTimer Cancel;
    Cancel.setInterval(5);
    QObject::connect(&Cancel, &QTimer::timeout, [&] {
      QWidget* Modal = QApplication::activeModalWidget();
      auto* Button = Modal != nullptr ? Modal->findChild<QPushButton*>("ReadDataCancel") : nullptr;
      if (Button == nullptr || Button->text() != "Отмена" || ReadBackRequests(Sim) < Base + 1) return;
      SentAtCancel = ReadBackRequests(Sim);
      Cancel.stop();
      // Other device commands do nothing meanwhile: no second read-back,
      // no write, and a mode chosen goes back to the one shown before.
      P.Main_Fm->ReadData->trigger();
      E->Button[0]->click();
      E->RadioGroup1->Button(3)->click();
      QCOMPARE(E->RadioGroup1->ItemIndex(), 1);
      QTest::mouseClick(Button, Qt::LeftButton);
    });
    Cancel.start();
    const QString Error = ErrorBoxOf([&] { P.Main_Fm->ReadData->trigger(); });
    QVERIFY(!Cancel.isActive());
    QVERIFY2(Error.startsWith("Tarnvik|Не прочитано 21 из 21 значений: контроллер не отвечает, затем чтение "
                              "отменено. Не прочитаны: движение 1 (все значения); движение 2 (все значения)"),
             qPrintable(Error));
    QCOMPARE(E->Field(motion::TRow::Vel, 1)->text(), QString("1000"));

    // The log is in order: once a later request is in it (a background
    // read, or the read proving the line), so is every read-back request
    // sent before. The one in flight may have been followed by one more only
    // if it ended as the button was pressed.
    const int Sent = ReadBackRequests(Sim);
    QVERIFY(AwaitAfter(Sim, Sim.Lines().size(), "request F7 "));
    QCOMPARE(ReadBackRequests(Sim), Sent);
    for (const std::string& L : Sim.Lines())
      QVERIFY2(L.find("request F7 06 00 20") == std::string::npos, L.c_str());
    QVERIFY2(Sent >= SentAtCancel && Sent <= SentAtCancel + 1,
             qPrintable(QString("%1 sent, %2 at the cancel").arg(Sent).arg(SentAtCancel)));
  }

  // No editor: only the tags change; the editor opened later shows them.
  void EditorClosedChangesNoWindow() {
    testsupport::TSimulator Sim;
    TProgram P;
    P.OpenPort(Sim.Port());
    SetRegister(Sim, motion::Register(motion::TRow::Move, 2), 2222);
    P.Main_Fm->ReadData->trigger();
    QVERIFY(P.WaitIdle());
    QVERIFY(P.Main_Fm->Client()->subWindowList().isEmpty());
    QCOMPARE(P.Module->MotionTag(motion::TRow::Move, 2)->GetValue(), 2222.0);
    QCOMPARE(P.Module->InfLoop->GetValue(), 1.0);
    P.Main_Fm->Motion_Param->trigger();
    auto* E = P.Main_Fm->findChild<TProgram_Fr*>();
    QCOMPARE(E->Field(motion::TRow::Move, 2)->text(), QString("2222"));
    QCOMPARE(E->RadioGroup1->ItemIndex(), 1);
  }

  // Nothing read, nothing changed, and the operator is told so: stale values
  // must not pass for the controller's.
  void PortClosedChangesNothingAndSaysSo() {
    TProgram P;
    P.Load(*P.Module->MotionTag(motion::TRow::Vel, 4), 750);
    P.Load(*P.Module->InfLoop, 2);
    P.Main_Fm->Motion_Param->trigger();
    auto* E = P.Main_Fm->findChild<TProgram_Fr*>();
    QCOMPARE(ErrorBoxOf([&] { P.Main_Fm->ReadData->trigger(); }),
             QString("Tarnvik|Не прочитано 21 из 21 значений: порт закрыт. Не прочитаны: движение 1 (все "
                     "значения); движение 2 (все значения); движение 3 (все значения); движение 4 (все "
                     "значения); режим работы. Эти поля остались как были.|error"));
    QCOMPARE(E->Field(motion::TRow::Vel, 4)->text(), QString("750"));
    QCOMPARE(E->Field(motion::TRow::Move, 1)->text(), QString());
    QCOMPARE(E->RadioGroup1->ItemIndex(), 2);
    QCOMPARE(P.Module->InfLoop->GetValue(), 2.0);
  }
};

int RunReadBackTests(int argc, char** argv) {
  TReadBackTest T;
  return RunTests(T, argc, argv);
}

#include "ReadBackTest.moc"
