#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsTextItem>
#include <QLabel>
#include <QLineSeries>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <array>
#include <clocale>
#include <cmath>
#include <string>

#include "app/commands/TraceRecorder.h"
#include "app/widgets/NumberEdit.h"
#include "app/widgets/RadioGroup.h"
#include "app/windows/MotionChart_Fm.h"
#include "app/windows/Program_Fr.h"
#include "tags/NumberText.h"
#include "tags/PLCTagNumber.h"
#include "tests/app/windows/ProgramFixture.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;
using motion::TRow;

namespace {

// The program's decimal separator, as its number text writes it.
QChar Separator() { return QString::fromStdString(tags::FormatGeneral(0.5)).at(1); }

QString Seconds(double S) { return QString::number(S, 'f', 2).replace('.', Separator()) + " с"; }

// The texts drawn in the chart's scene: titles, legend and axis labels.
QStringList SceneTexts(const TMotionChart_Fm& W) {
  QStringList Out;
  for (QGraphicsItem* I : W.Chart->scene()->items()) {
    if (auto* T = dynamic_cast<QGraphicsTextItem*>(I)) Out << T->toPlainText();
    if (auto* T = dynamic_cast<QGraphicsSimpleTextItem*>(I)) Out << T->text();
  }
  return Out;
}

void Type(QLineEdit* Field, const QString& Text) {
  Field->setFocus();
  Field->selectAll();
  QTest::keyClick(Field, Qt::Key_Backspace);
  QTest::keyClicks(Field, Text);
}

// Requests other than the driver's background reads (inputs, version, counter).
QStringList Sent(const testsupport::TSimulator& Sim) {
  QStringList Found;
  for (const std::string& L : Sim.Lines()) {
    if (L.rfind("request ", 0) != 0) continue;
    const bool Scanned = L.find("request F7 01 ") != std::string::npos ||
                         L.find("request F7 03 00 FE ") != std::string::npos ||
                         L.find("request F7 03 00 E0 ") != std::string::npos;
    if (!Scanned) Found << QString::fromStdString(L);
  }
  return Found;
}

// How many lines of the simulator's log hold Text: counted while the event
// loop runs, which a blocking wait would stop.
int LinesWith(const testsupport::TSimulator& Sim, const std::string& Text) {
  const std::vector<std::string> Lines = Sim.Lines();
  return static_cast<int>(std::count_if(
      Lines.begin(), Lines.end(), [&](const std::string& L) { return L.find(Text) != std::string::npos; }));
}

double LastTime(const QLineSeries* S) { return S->points().isEmpty() ? 0 : S->points().last().x(); }

}  // namespace

class TMotionChartTest : public QObject {
  Q_OBJECT

 private slots:
  // The rows follow the editor's fields key by key, with the warnings; the
  // modes decide what the picture runs through.
  void FollowsTheEditorAsTyped() {
    TProgram P;
    TMain_Fm& M = *P.Main_Fm;
    M.Motion_Param->trigger();
    M.Motion_Chart->trigger();
    QPointer<TProgram_Fr> E = ChildrenOf<TProgram_Fr>(M).value(0);
    QPointer<TMotionChart_Fm> W = ChildrenOf<TMotionChart_Fm>(M).value(0);
    QVERIFY(E != nullptr && W != nullptr);
    QCOMPARE(W->windowTitle(), QString("График движения"));
    for (int N = 1; N <= 4; ++N)
      for (const auto& [Row, Text] : {std::pair{TRow::Move, "1000"},
                                      {TRow::Vel, "1000"},
                                      {TRow::Acc, "2000"},
                                      {TRow::Dcc, "2000"},
                                      {TRow::Time, "250"}})
        Type(E->Field(Row, N), Text);
    // Each key redraws at once, not at the next look at the tags.
    const QString Full = "разгон " + Seconds(0.5) + ", равномерно " + Seconds(0.5) + ", торможение " +
                         Seconds(0.5) + ", всего " + Seconds(1.75) + ", пик 1000 имп/с";
    QCOMPARE(W->Row[0]->text(), "Движение 1: " + Full);

    struct {
      TRow Row;
      const char* Typed;
      QString Expected;
    } const Cases[] = {
        // sqrt(2·100·2000·2000/4000) = 447.2
        {TRow::Move, "100", "Скорость не достигается: максимум 447 имп/с"},
        {TRow::Move, "0", "Движение пропускается"},
        {TRow::Vel, "0", "Движение пропускается"},
        {TRow::Vel, "70000", "Не помещается в регистр контроллера: Скорость перемещения [имп/с]"},
        {TRow::Acc, "", "Не число: Ускорение [имп/с^2]"},
    };
    for (const auto& C : Cases) {
      const QString Was = E->Field(C.Row, 2)->text();
      Type(E->Field(C.Row, 2), C.Typed);
      QVERIFY2(W->Row[1]->text().contains(C.Expected), qPrintable(W->Row[1]->text()));
      QVERIFY2(!W->Row[0]->text().contains(C.Expected), qPrintable(W->Row[0]->text()));
      Type(E->Field(C.Row, 2), Was);
      QCOMPARE(W->Row[1]->text(), "Движение 2: " + Full);
    }

    // Sequence: four motions once; cycle: twice; once: the chosen one,
    // backwards when its travel is negative.
    struct {
      int Mode;
      double Seconds;
    } const Modes[] = {{2, 4 * 1.75}, {3, 8 * 1.75}, {1, 1.75}};
    for (const auto& C : Modes) {
      E->RadioGroup1->SetItemIndex(C.Mode);
      QTRY_COMPARE_WITH_TIMEOUT(LastTime(W->Velocity), C.Seconds, 5000);
      QCOMPARE(W->Motion->isEnabled(), C.Mode == 1);
    }
    Type(E->Field(TRow::Move, 3), "-1000");
    W->Motion->setCurrentIndex(2);
    const QList<QPointF> V = W->Velocity->points();
    const auto Lowest = std::min_element(V.begin(), V.end(), [](auto A, auto B) { return A.y() < B.y(); });
    QCOMPARE(Lowest->y(), -1000.0);
    QCOMPARE(W->Position->points().last().y(), -1000.0);

    QTemporaryDir Dir;
    for (const QString& Name : {QString("chart.png"), QString("chart.pdf")}) {
      W->SaveTo(Dir.filePath(Name));
      QFile F(Dir.filePath(Name));
      QVERIFY(F.open(QIODevice::ReadOnly));
      QVERIFY(F.read(5).contains(Name.endsWith("png") ? "PNG" : "%PDF"));
    }
  }

  // The axes write numbers as the program does: its decimal separator, and
  // no group separator, whatever the locale.
  void AxisNumbersAreTheProgramsOwn() {
    for (const char* Locale : {"C", "ru_RU.UTF-8"}) {
      TNumericLocale Numbers(Locale);
      if (!Numbers.Ok) QSKIP("the ru_RU.UTF-8 locale is not installed");
      TProgram P;
      for (const auto& [Row, Value] : {std::pair{TRow::Move, 3000.0},
                                       {TRow::Vel, 5000.0},
                                       {TRow::Acc, 20000.0},
                                       {TRow::Dcc, 20000.0},
                                       {TRow::Time, 0.0}})
        P.Load(*P.Module->MotionTag(Row, 1), Value);
      P.Main_Fm->Motion_Chart->trigger();
      QPointer<TMotionChart_Fm> W = ChildrenOf<TMotionChart_Fm>(*P.Main_Fm).value(0);
      QVERIFY(W != nullptr);
      QTRY_VERIFY(W->Row[0]->text().contains("всего "));
      // A whole number or one with the program's separator; 3000 pulses and a
      // span under a second call for both.
      const QRegularExpression Number(QString("^-?\\d+(\\%1\\d+)?$").arg(Separator()));
      QStringList Labels;
      for (const QString& T : SceneTexts(*W))
        if (!T.isEmpty() && (T.at(0).isDigit() || T.at(0) == '-')) Labels << T;
      QVERIFY2(std::any_of(Labels.begin(), Labels.end(), [](const QString& L) { return L.size() >= 4; }),
               qPrintable(Labels.join(" ")));
      QVERIFY2(std::any_of(
                   Labels.begin(), Labels.end(),
                   [](const QString& L) { return !L.at(L.size() - 1).isDigit() || L.contains(Separator()); }),
               qPrintable(Labels.join(" ")));
      for (const QString& L : Labels) QVERIFY2(Number.match(L).hasMatch(), qPrintable(Locale + (": " + L)));
      QVERIFY2(W->Row[0]->text().contains(Seconds(0.25)), qPrintable(W->Row[0]->text()));
    }
  }

  // Without an editor the chart follows the tags, and it never asks the
  // controller for anything itself.
  void FollowsTheTagsAndSendsNothing() {
    if (const std::string Missing = testsupport::MissingPeers(); !Missing.empty()) QSKIP(Missing.c_str());
    testsupport::TSimulator Sim(false, {"--verbose"});
    TProgram P;
    P.Main_Fm->Motion_Chart->trigger();
    QPointer<TMotionChart_Fm> W = ChildrenOf<TMotionChart_Fm>(*P.Main_Fm).value(0);
    QVERIFY(W != nullptr);
    QTRY_VERIFY(W->Row[0]->text().contains("Движение пропускается"));
    // The program reads the controller once the port opens. The simulator's
    // motion 1: 1000 at 1000 with 2000 each way, no delay.
    P.OpenPort(Sim.Port());
    QTRY_VERIFY_WITH_TIMEOUT(W->Row[0]->text().contains("всего " + Seconds(1.5)), 5000);
    QVERIFY(Sim.WaitForLine("request F7 03 00 30 00 01", 10s));  // the last read, the mode
    // The program's 21 reads, nothing from the window.
    QCOMPARE(Sent(Sim).size(), static_cast<qsizetype>(motion::ValueCount));

    // An editor opened later is followed; once it is closed, the tags again.
    P.Main_Fm->Motion_Param->trigger();
    QPointer<TProgram_Fr> E = ChildrenOf<TProgram_Fr>(*P.Main_Fm).value(0);
    QVERIFY(E != nullptr);
    Type(E->Field(TRow::Time, 1), "1000");
    QTRY_VERIFY_WITH_TIMEOUT(W->Row[0]->text().contains("всего " + Seconds(2.5)), 5000);
    E->close();
    QTRY_VERIFY_WITH_TIMEOUT(W->Row[0]->text().contains("всего " + Seconds(1.5)), 5000);
  }

  // With pulses per millimetre set, the axes can show mm and mm/s: 400
  // pulses/mm and a travel of 2000 end at 5 mm.
  void AxesInMillimetres() {
    TProgram P;
    TDataModule1& DM = *P.Module;
    P.Load(*DM.MotionTag(TRow::Move, 1), 2000);
    P.Load(*DM.MotionTag(TRow::Vel, 1), 1000);
    P.Load(*DM.MotionTag(TRow::Acc, 1), 1000);
    P.Load(*DM.MotionTag(TRow::Dcc, 1), 1000);
    P.Load(*DM.MotionTag(TRow::Time, 1), 0);
    P.Load(*DM.InfLoop, 1);
    P.Main_Fm->Motion_Chart->trigger();
    QPointer<TMotionChart_Fm> W = ChildrenOf<TMotionChart_Fm>(*P.Main_Fm).value(0);
    QVERIFY(W != nullptr);
    QVERIFY(!W->InMm->isEnabled());
    QTRY_COMPARE(W->Position->points().last().y(), 2000.0);
    DM.PulsesPerMm = 400;
    W->Refresh();
    QVERIFY(W->InMm->isEnabled());
    W->InMm->setChecked(true);
    QTRY_COMPARE(W->Position->points().last().y(), 5.0);
    QVERIFY(SceneTexts(*W).contains("Положение, мм"));
    QVERIFY(SceneTexts(*W).contains("Скорость, мм/с"));
    W->InMm->setChecked(false);
    QTRY_COMPARE(W->Position->points().last().y(), 2000.0);
  }

  // A recorded motion of the simulator against its plan: the counter's
  // change takes the plan's time within one sample interval and counts the
  // plan's travel; the lamps and the counter are drawn, the motion's row
  // says both, and the CSV has a row per sample.
  void RecordsWhatTheControllerDid() {
    testsupport::TSimulator Sim(false, {"--verbose", "--link", ""});
    TProgram P;
    TSerialPortDriver* Port = P.Module->SerialPortDriver1;
    Port->SetWriteReadDelay(0);
    P.OpenPort(Sim.Port());
    QVERIFY(Port->GetActive());
    P.Main_Fm->Motion_Chart->trigger();
    QPointer<TMotionChart_Fm> W = ChildrenOf<TMotionChart_Fm>(*P.Main_Fm).value(0);
    QVERIFY(W != nullptr);
    QVERIFY(W->Record->isEnabled());
    QVERIFY(!W->StopRecord->isEnabled());
    QTest::mouseClick(W->Record, Qt::LeftButton);
    const motion::TTrace& Trace = W->Recorder()->Trace();
    QVERIFY(W->Recorder()->Recording());
    QVERIFY(W->StopRecord->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(Trace.Samples().size() >= 5, 10000);
    const int Done = LinesWith(Sim, "done, counter");
    Sim.WriteLine("start");
    QTRY_VERIFY_WITH_TIMEOUT(LinesWith(Sim, "done, counter") > Done, 20000);
    // The simulator's motion 1, which inputs 3 and 4 select when off.
    std::array<motion::TMotionValues, 4> Plan{};
    Plan[0] = {1000, 1000, 2000, 2000, 0};
    std::vector<motion::TMeasuredMotion> Found;
    QTRY_VERIFY_WITH_TIMEOUT((Found = motion::FindMotions(Trace, Plan)).size() == 1 &&
                                 Trace.Samples().back().T - Found[0].End > 0.5,
                             10000);
    QTest::mouseClick(W->StopRecord, Qt::LeftButton);
    QVERIFY(!W->Recorder()->Recording());
    Found = motion::FindMotions(Trace, Plan);
    QCOMPARE(Found.size(), std::size_t{1});
    const motion::TMeasuredMotion& M = Found[0];
    QCOMPARE(M.Motion, 1);
    QCOMPARE(M.Travel(), std::int64_t{1000});
    double Interval = 0;
    for (std::size_t I = M.First > 0 ? M.First - 1 : 0; I < M.Last && I + 1 < Trace.Samples().size(); ++I)
      Interval = std::max(Interval, Trace.Samples()[I + 1].T - Trace.Samples()[I].T);
    // The samples follow the motion, with no gap a stalled loop would leave.
    QVERIFY2(Interval < 0.1, qPrintable(QString("%1 s between samples").arg(Interval)));
    // The plan from its first whole pulse (31.6 ms into the ramp) to its
    // last; the simulator moves its counter on a 10 ms tick.
    QVERIFY(std::abs(M.PlannedTime - (1.5 - std::sqrt(2.0 / 2000))) < 1e-6);
    QVERIFY2(std::abs(M.Time() - M.PlannedTime) <= Interval + 0.010,
             qPrintable(QString("%1 s measured, %2 s between samples").arg(M.Time()).arg(Interval)));
    QVERIFY(W->Measured->isVisible());
    QVERIFY(!W->Velocity->isVisible());
    QVERIFY(W->LampChart->isVisible());
    QVERIFY2(W->TraceMotions->text().startsWith("Движение 1: "), qPrintable(W->TraceMotions->text()));
    QVERIFY(W->TraceMotions->text().contains(", 1000 имп (план " + Seconds(M.PlannedTime) + ", 1000 имп;"));

    QTemporaryDir Dir;
    const QString File = Dir.filePath("trace.csv");
    W->SaveTo(File);
    QFile F(File);
    QVERIFY(F.open(QIODevice::ReadOnly));
    const QList<QByteArray> Lines = F.readAll().split('\n');
    QCOMPARE(Lines.value(0), QByteArray("time_s,counter,input1,input2,input3,input4,output,planned"));
    // The last line ends with its newline.
    QCOMPARE(Lines.size(), static_cast<qsizetype>(Trace.Samples().size() + 2));

    QTest::mouseClick(W->ClearRecord, Qt::LeftButton);
    QVERIFY(Trace.Samples().empty());
    QVERIFY(W->Velocity->isVisible());
    QVERIFY(!W->LampChart->isVisible());
  }

  // A recording ends by itself when the port closes and when it is full,
  // and says so.
  void RecordingEndsByItself() {
    testsupport::TSimulator Sim(false, {"--link", ""});
    TProgram P;
    P.OpenPort(Sim.Port());
    {
      TTraceRecorder Small(nullptr, 5);
      QSignalSpy Stopped(&Small, &TTraceRecorder::Stopped);
      QVERIFY(Small.Start());
      QVERIFY(Stopped.wait(10000));
      QCOMPARE(Stopped.at(0).at(0).toString(), QString("Запись остановлена: набрано 5 отсчётов."));
      QCOMPARE(Small.Trace().Samples().size(), std::size_t{5});
      QVERIFY(!Small.Recording());
    }
    P.Main_Fm->Motion_Chart->trigger();
    QPointer<TMotionChart_Fm> W = ChildrenOf<TMotionChart_Fm>(*P.Main_Fm).value(0);
    // Opened before the port: "Запись" comes once the port is open.
    P.Module->SerialPortDriver1->SetActive(false);
    QTRY_VERIFY(!W->Record->isEnabled());
    QCOMPARE(W->TraceState->text(), QString("Запись возможна, когда порт открыт"));
    P.OpenPort(Sim.Port());
    QTRY_VERIFY(W->Record->isEnabled());
    QTest::mouseClick(W->Record, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(W->Recorder()->Trace().Samples().size() >= 2, 10000);
    P.Module->SerialPortDriver1->BeginClose();
    QTRY_VERIFY_WITH_TIMEOUT(!W->Recorder()->Recording(), 10000);
    QVERIFY2(W->TraceState->text().startsWith("Запись остановлена: порт закрыт."),
             qPrintable(W->TraceState->text()));
    QVERIFY(!W->Record->isEnabled());
    QVERIFY(W->ClearRecord->isEnabled());
  }
};

int RunMotionChartTests(int argc, char** argv) {
  TMotionChartTest Tests;
  return RunTests(Tests, argc, argv);
}

#include "MotionChartTest.moc"
