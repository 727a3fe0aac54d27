#include <QLabel>
#include <QPointer>
#include <QRadioButton>
#include <QTimer>
#include <QtTest>
#include <array>
#include <chrono>

#include "app/widgets/Lamp.h"
#include "app/widgets/RadioGroup.h"
#include "app/windows/Input_Data.h"
#include "app/windows/Output_Data.h"
#include "app/windows/Program_Fr.h"
#include "commport/SerialPortDriver.h"
#include "modbus/ModBusRTUDriver.h"
#include "tags/PLCTagNumber.h"
#include "tests/app/windows/ProgramFixture.h"
#include "tests/support/TestSupport.h"

namespace {

const QColor White(255, 255, 255), Lime(0, 255, 0), Grey(128, 128, 128);

// Background reads come once per tag update interval (a second) and the
// lamps follow four times a second; generous for a loaded machine.
constexpr int ScanBound = 20000;

TInput_Data* OpenInputs(TProgram& P) {
  P.Main_Fm->Input_Data->trigger();
  return ChildrenOf<TInput_Data>(*P.Main_Fm).value(0);
}

TOutput_Data* OpenOutput(TProgram& P) {
  P.Main_Fm->Output_Data->trigger();
  return ChildrenOf<TOutput_Data>(*P.Main_Fm).value(0);
}

std::array<TPLCTagNumber*, 5> MonitoredTags(TDataModule1& DM) {
  return {DM.Input_1, DM.Input_2, DM.Input_3, DM.Input_4, DM.Output};
}

}  // namespace

class TMonitorsTest : public QObject {
  Q_OBJECT

 private slots:
  // Lamps, labels and captions; white until the first tick, then the colour
  // of the value (grey for values never read).
  void WindowsLampsAndFirstTick() {
    TProgram P;
    TInput_Data* In = OpenInputs(P);
    TOutput_Data* Out = OpenOutput(P);
    QVERIFY(In != nullptr && Out != nullptr);
    QCOMPARE(In->windowTitle(), QString("Входы"));
    QCOMPARE(Out->windowTitle(), QString("Выходы"));
    for (QMdiSubWindow* W : {static_cast<QMdiSubWindow*>(In), static_cast<QMdiSubWindow*>(Out)}) {
      QVERIFY(W->windowFlags() & Qt::WindowCloseButtonHint);
      QVERIFY(!(W->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
      QCOMPARE(W->findChild<QTimer*>("Timer1")->interval(), 250);
    }

    struct TRow {
      TLamp* Lamp;
      const char* Name;
      const char* Label;
    } Rows[] = {{In->Input1, "Input1", "Вход 1"},
                {In->Input2, "Input2", "Вход 2"},
                {In->Input3, "Input3", "Вход 3"},
                {In->Input4, "Input4", "Вход 4"},
                {Out->Output, "Output", "Выход"}};
    int PreviousTop = -1;
    for (const TRow& R : Rows) {
      QCOMPARE(R.Lamp->objectName(), QString(R.Name));
      QCOMPARE(R.Lamp->size(), QSize(25, 25));
      // No event has run yet, so no tick either.
      QCOMPARE(R.Lamp->Fill(), White);
      // The label sits right of its lamp, on its row.
      QLabel* Label = nullptr;
      for (QLabel* L : R.Lamp->parentWidget()->findChildren<QLabel*>())
        if (L->text() == QString(R.Label)) Label = L;
      QVERIFY2(Label != nullptr, R.Label);
      QVERIFY(Label->x() > R.Lamp->x() + R.Lamp->width() - 1);
      QVERIFY(Label->geometry().center().y() - R.Lamp->geometry().center().y() <= 2);
      if (R.Lamp != Out->Output) {
        QVERIFY(R.Lamp->y() > PreviousTop);
        PreviousTop = R.Lamp->y();
      }
    }
    for (const TRow& R : Rows) QTRY_COMPARE_WITH_TIMEOUT(R.Lamp->Fill(), Grey, ScanBound);

    // The child-window rule: a second command opens nothing.
    QCOMPARE(OpenInputs(P), In);
    QCOMPARE(ChildrenOf<TInput_Data>(*P.Main_Fm).size(), 1);
  }

  // The repaint only looks at the tags' values: with the port closed the
  // lamps follow values stored in the tags, any non-zero value shows lime,
  // and no tag is ever read synchronously.
  void LampsShowValuesWithoutReading() {
    TProgram P;
    TInput_Data* In = OpenInputs(P);
    TOutput_Data* Out = OpenOutput(P);
    TDataModule1& DM = *P.Module;
    const std::array<TLamp*, 5> Lamps = {In->Input1, In->Input2, In->Input3, In->Input4, Out->Output};
    const std::array<TPLCTagNumber*, 5> Tags = MonitoredTags(DM);
    for (double V : {1.0, 0.0, 5.0, -3.0, 0.0}) {
      for (std::size_t I = 0; I < Tags.size(); ++I) Tags[I]->SetValue(I == 2 ? 0 : V);
      for (std::size_t I = 0; I < Tags.size(); ++I)
        QTRY_COMPARE_WITH_TIMEOUT(Lamps[I]->Fill(), I == 2 || V == 0 ? Grey : Lime, ScanBound);
    }
    for (TPLCTagNumber* T : Tags) QCOMPARE(T->GetLastSyncReadStatus(), ioNone);
  }

  // A coil switched on in the controller lights its lamp; the others stay grey.
  void ControllerInputsAndOutputLightTheirLamps() {
    testsupport::TSimulator Sim;
    TProgram P;
    P.OpenPort(Sim.Port());
    TInput_Data* In = OpenInputs(P);
    TOutput_Data* Out = OpenOutput(P);
    const std::array<TLamp*, 4> Inputs = {In->Input1, In->Input2, In->Input3, In->Input4};
    for (TLamp* L : Inputs) QTRY_COMPARE_WITH_TIMEOUT(L->Fill(), Grey, ScanBound);

    for (int N : {1, 3}) {
      Sim.WriteLine("in " + std::to_string(N) + " on");
      QTRY_COMPARE_WITH_TIMEOUT(Inputs[N - 1]->Fill(), Lime, ScanBound);
    }
    QCOMPARE(In->Input2->Fill(), Grey);
    QCOMPARE(In->Input4->Fill(), Grey);
    Sim.WriteLine("in 3 off");
    QTRY_COMPARE_WITH_TIMEOUT(In->Input3->Fill(), Grey, ScanBound);
    QCOMPARE(In->Input1->Fill(), Lime);

    // Input 1 started a motion; the output is on while one moves. The next
    // one is slow enough to outlast the wait.
    Sim.WriteLine("stop");
    QTRY_COMPARE_WITH_TIMEOUT(Out->Output->Fill(), Grey, ScanBound);
    Sim.WriteLine("set 32 30000");
    Sim.WriteLine("set 8 100");
    Sim.WriteLine("start");
    QTRY_COMPARE_WITH_TIMEOUT(Out->Output->Fill(), Lime, ScanBound);
    Sim.WriteLine("stop");
    QTRY_COMPARE_WITH_TIMEOUT(Out->Output->Fill(), Grey, ScanBound);
    for (TPLCTagNumber* T : MonitoredTags(*P.Module)) QCOMPARE(T->GetLastSyncReadStatus(), ioNone);
  }

  // A monitor opened over a closed port shows the last values; once the
  // port opens, its lamps follow the controller.
  void PortOpenedUnderAnOpenMonitor() {
    testsupport::TSimulator Sim;
    Sim.WriteLine("in 4 on");
    TProgram P;
    TInput_Data* In = OpenInputs(P);
    QTRY_COMPARE_WITH_TIMEOUT(In->Input4->Fill(), Grey, ScanBound);
    P.OpenPort(Sim.Port());
    QTRY_COMPARE_WITH_TIMEOUT(In->Input4->Fill(), Lime, ScanBound);
    P.Module->SerialPortDriver1->SetActive(false);
    Sim.WriteLine("in 4 off");
    P.OpenPort(Sim.Port());
    QTRY_COMPARE_WITH_TIMEOUT(In->Input4->Fill(), Grey, ScanBound);
  }

  // Closing a monitor ends the background reading of its tags only;
  // reopening starts it again.
  // In "Последовательно" the editor takes inputs 3 and 4 out of the scan:
  // their lamps stop following the controller while 1 and 2 go on.
  void SequenceModeFreezesLampsThreeAndFour() {
    testsupport::TSimulator Sim;
    TProgram P;
    TDataModule1& DM = *P.Module;
    P.OpenPort(Sim.Port());
    TInput_Data* In = OpenInputs(P);
    P.Main_Fm->Motion_Param->trigger();
    auto* E = P.Main_Fm->findChild<TProgram_Fr*>();
    QRadioButton* Sequence = E->RadioGroup1->Button(2);
    QTest::mouseClick(Sequence, Qt::LeftButton, {}, QPoint(6, Sequence->height() / 2));
    QCOMPARE(E->RadioGroup1->ItemIndex(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(!DM.Input_3->GetAutoRead() && !DM.Input_4->GetAutoRead(), ScanBound);
    QVERIFY(DM.Input_1->GetAutoRead() && DM.Input_2->GetAutoRead());

    for (int N : {3, 4, 2}) Sim.WriteLine("in " + std::to_string(N) + " on");
    QTRY_COMPARE_WITH_TIMEOUT(In->Input2->Fill(), Lime, ScanBound);
    // Several more scans of input 2 later, 3 and 4 still show the old state.
    const std::uint32_t Reads = DM.Input_2->GetCommReadsOK();
    QTRY_VERIFY_WITH_TIMEOUT(DM.Input_2->GetCommReadsOK() >= Reads + 5, ScanBound);
    QCOMPARE(In->Input3->Fill(), Grey);
    QCOMPARE(In->Input4->Fill(), Grey);
    QCOMPARE(DM.Input_3->GetValue(), 0.0);
  }

  void ClosingStopsTheBackgroundReads() {
    testsupport::TSimulator Sim;
    TProgram P;
    P.OpenPort(Sim.Port());
    TDataModule1& DM = *P.Module;
    TModBusRTUDriver* Driver = DM.ModBusRTUDriver1;
    // With the port open, version and counter are scanned for the status bar.
    // The windows ask for their tags when the line is free, so counts are
    // waited for.
    const int Status = 2;
    QTRY_COMPARE_WITH_TIMEOUT(Driver->GetTagCount(), Status, ScanBound);
    QPointer<TInput_Data> In = OpenInputs(P);
    OpenOutput(P);
    QTRY_COMPARE_WITH_TIMEOUT(Driver->GetTagCount(), Status + 5, ScanBound);
    for (TPLCTagNumber* T : MonitoredTags(DM)) QVERIFY(T->GetAutoRead());

    In->close();
    QTRY_VERIFY(In.isNull());
    QTRY_COMPARE_WITH_TIMEOUT(Driver->GetTagCount(), Status + 1, ScanBound);
    for (TPLCTagNumber* T : {DM.Input_1, DM.Input_2, DM.Input_3, DM.Input_4}) QVERIFY(!T->GetAutoRead());
    QVERIFY(DM.Output->GetAutoRead());

    // No scanned value reaches the inputs any more, while the output goes on
    // (one output read first lets results already under way arrive).
    std::uint32_t OutputReads = DM.Output->GetCommReadsOK();
    QTRY_VERIFY_WITH_TIMEOUT(DM.Output->GetCommReadsOK() > OutputReads, ScanBound);
    const std::uint32_t Reads = DM.Input_1->GetCommReadsOK();
    OutputReads = DM.Output->GetCommReadsOK();
    Sim.WriteLine("in 2 on");
    QTRY_VERIFY_WITH_TIMEOUT(DM.Output->GetCommReadsOK() >= OutputReads + 3, ScanBound);
    QCOMPARE(DM.Input_1->GetCommReadsOK(), Reads);
    QCOMPARE(DM.Input_2->GetValue(), 0.0);

    In = OpenInputs(P);
    QTRY_COMPARE_WITH_TIMEOUT(Driver->GetTagCount(), Status + 5, ScanBound);
    QTRY_COMPARE_WITH_TIMEOUT(In->Input2->Fill(), Lime, ScanBound);

    ChildrenOf<TOutput_Data>(*P.Main_Fm).first()->close();
    In->close();
    QTRY_COMPARE(Driver->GetTagCount(), Status);
    for (TPLCTagNumber* T : MonitoredTags(DM)) QVERIFY(!T->GetAutoRead());
  }
};

int RunMonitorsTests(int argc, char** argv) {
  TMonitorsTest T;
  return RunTests(T, argc, argv);
}

#include "MonitorsTest.moc"
