#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

#include "app/NumberEdit.h"
#include "app/Program_Fr.h"
#include "app/RadioGroup.h"
#include "tags/PLCTagNumber.h"
#include "tests/app/ProgramFixture.h"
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

int ReadBackRequests(const testsupport::TSimulator& Sim) {
  int N = 0;
  for (const std::string& L : Sim.Lines())
    if (L.rfind("request F7 03 ", 0) == 0 && !Scanned(L)) ++N;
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
  // The 21 reads in their order, nothing but the driver's background reads
  // between them; then the editor refilled and its mode written back.
  void ReadsInOrderIntoTheOpenEditor() {
    testsupport::TSimulator Sim(false, {"--verbose"});
    SetRegister(Sim, 32, 65535);
    SetRegister(Sim, 48, 1);
    TProgram P;
    P.OpenPort(Sim.Port());
    P.Main_Fm->Motion_Param->trigger();
    auto* E = P.Main_Fm->findChild<TProgram_Fr*>();
    QCOMPARE(E->RadioGroup1->ItemIndex(), 0);
    // Let both timers fall due during the reads.
    QVERIFY(Await(Sim, "request F7 01 00 04"));

    TProgressWatch Watch;
    QCOMPARE(ErrorBoxOf([&] { P.Main_Fm->ReadData->trigger(); }), QString());
    QVERIFY(Sim.WaitForLine("request F7 06 00 30 00 01", 10s));

    std::vector<std::string> Requests;
    for (const std::string& L : Sim.Lines())
      if (L.rfind("request ", 0) == 0 && !Scanned(L)) Requests.push_back(L.substr(8, 17));
    // In the model's order, one read per value.
    const auto Read = [](int Register) {
      return QString("F7 03 00 %1 00 01").arg(Register, 2, 16, QChar('0')).toUpper().toStdString();
    };
    const std::vector<motion::TValue>& Order = motion::Values();
    auto First = std::find(Requests.begin(), Requests.end(), Read(Order.front().Register()));
    QVERIFY(Requests.end() - First >= static_cast<std::ptrdiff_t>(Order.size()) + 1);
    for (const motion::TValue& V : Order) QCOMPARE(*First++, Read(V.Register()));
    QCOMPARE(*First, std::string("F7 06 00 30 00 01"));

    QCOMPARE(E->Field(motion::TRow::Move, 1)->text(), QString("-1"));
    QCOMPARE(E->Field(motion::TRow::Vel, 1)->text(), QString("1000"));
    QCOMPARE(E->Field(motion::TRow::Move, 3)->text(), QString("-1500"));
    QCOMPARE(E->Field(motion::TRow::Time, 4)->text(), QString("500"));
    QCOMPARE(E->RadioGroup1->ItemIndex(), 1);
    // The count moves on while the reads go (the event loop comes round
    // between them).
    QVERIFY2(Watch.Seen.size() >= 10, qPrintable(Watch.Seen.join(',')));
    for (int I = 1; I < Watch.Seen.size(); ++I)
      QVERIFY(Watch.Seen[I - 1].split(' ')[0].toInt() < Watch.Seen[I].split(' ')[0].toInt());
    // The editor still follows the inputs.
    QVERIFY(Await(Sim, "request F7 01 00 04"));
  }

  // "Отмена" against a silent controller: the read in flight ends, nothing
  // more goes out, the editor shows what was read (here nothing) and the
  // message counts every value not read.
  void CancelStopsAfterTheReadInFlight() {
    testsupport::TSimulator Sim(false, {"--verbose"});
    TProgram P;
    P.OpenPort(Sim.Port(), 300);
    P.Module->MotionTag(motion::TRow::Vel, 1)->SetValue(123);
    P.Main_Fm->Motion_Param->trigger();
    auto* E = P.Main_Fm->findChild<TProgram_Fr*>();
    Sim.WriteLine("mute on");
    QVERIFY(Sim.WaitForLine("answers muted", 10s));

    // Pressed once the second read is on the line.
    int SentAtCancel = -1;
    QTimer Cancel;
    Cancel.setInterval(5);
    QObject::connect(&Cancel, &QTimer::timeout, [&] {
      QWidget* Modal = QApplication::activeModalWidget();
      auto* Button = Modal != nullptr ? Modal->findChild<QPushButton*>("ReadDataCancel") : nullptr;
      if (Button == nullptr || Button->text() != "Отмена" || ReadBackRequests(Sim) < 2) return;
      SentAtCancel = ReadBackRequests(Sim);
      Cancel.stop();
      // Other device commands do nothing meanwhile: no second read-back,
      // no write, and a mode chosen goes back to the one the controller has.
      P.Main_Fm->ReadData->trigger();
      E->Button[0]->click();
      E->RadioGroup1->Button(3)->click();
      QCOMPARE(E->RadioGroup1->ItemIndex(), 0);
      QTest::mouseClick(Button, Qt::LeftButton);
    });
    Cancel.start();
    const QString Error = ErrorBoxOf([&] { P.Main_Fm->ReadData->trigger(); });
    QVERIFY(!Cancel.isActive());
    QCOMPARE(Error,
             QString("Tarnvik|21 of 21 values were not read: the controller did not answer; the rest was "
                     "cancelled. Those values are as they were before.|error"));
    QCOMPARE(E->Field(motion::TRow::Vel, 1)->text(), QString("123"));

    // The log is in order: once a later background read is in it, so is
    // every read-back request sent before. The one in flight may have been
    // followed by one more only if it ended as the button was pressed.
    const int Sent = ReadBackRequests(Sim);
    QVERIFY(AwaitAfter(Sim, Sim.Lines().size(), "request F7 03 00 FE"));
    QCOMPARE(ReadBackRequests(Sim), Sent);
    for (const std::string& L : Sim.Lines())
      QVERIFY2(L.find("request F7 06") == std::string::npos, L.c_str());
    QVERIFY2(Sent >= SentAtCancel && Sent <= SentAtCancel + 1,
             qPrintable(QString("%1 sent, %2 at the cancel").arg(Sent).arg(SentAtCancel)));
  }

  // No editor: only the tags change; the editor opened later shows them.
  void EditorClosedChangesNoWindow() {
    testsupport::TSimulator Sim;
    TProgram P;
    P.OpenPort(Sim.Port());
    P.Main_Fm->ReadData->trigger();
    QVERIFY(P.Main_Fm->Client()->subWindowList().isEmpty());
    QCOMPARE(P.Module->MotionTag(motion::TRow::Move, 2)->GetValue(), 2000.0);
    QCOMPARE(P.Module->InfLoop->GetValue(), 1.0);
    P.Main_Fm->Motion_Param->trigger();
    auto* E = P.Main_Fm->findChild<TProgram_Fr*>();
    QCOMPARE(E->Field(motion::TRow::Move, 2)->text(), QString("2000"));
    QCOMPARE(E->RadioGroup1->ItemIndex(), 1);
  }

  // Nothing read, nothing changed, and the operator is told so: stale values
  // must not pass for the controller's.
  void PortClosedChangesNothingAndSaysSo() {
    TProgram P;
    P.Module->MotionTag(motion::TRow::Vel, 4)->SetValue(750);
    P.Module->InfLoop->SetValue(2);
    P.Main_Fm->Motion_Param->trigger();
    auto* E = P.Main_Fm->findChild<TProgram_Fr*>();
    QCOMPARE(
        ErrorBoxOf([&] { P.Main_Fm->ReadData->trigger(); }),
        QString("Tarnvik|21 of 21 values were not read: the port is closed. Those values are as they were "
                "before.|error"));
    QCOMPARE(E->Field(motion::TRow::Vel, 4)->text(), QString("750"));
    QCOMPARE(E->Field(motion::TRow::Move, 1)->text(), QString("0"));
    QCOMPARE(E->RadioGroup1->ItemIndex(), 2);
    QCOMPARE(P.Module->InfLoop->GetValue(), 2.0);
  }
};

int RunReadBackTests(int argc, char** argv) {
  TReadBackTest T;
  return RunTests(T, argc, argv);
}

#include "ReadBackTest.moc"
