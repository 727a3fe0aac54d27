// One operator's session through the real windows, against the simulator:
// set four motions and the mode, send them, read them back into a fresh
// editor, save them, change them, load the file and see the saved values.

#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest>

#include "app/commands/OpeningRead.h"
#include "app/commands/ParamFile.h"
#include "app/widgets/NumberEdit.h"
#include "app/widgets/RadioGroup.h"
#include "app/windows/ConnectionType.h"
#include "app/windows/Program_Fr.h"
#include "commport/SerialPortDriver.h"
#include "tags/PLCTagNumber.h"
#include "tests/app/windows/ProgramFixture.h"
#include "tests/support/TestSupport.h"

namespace {

// Motion n's five rows: travel, speed, acceleration, deceleration, delay.
QString Typed(int N, int Row) {
  static const int Base[5] = {-1000, 500, 800, 900, 10};
  return QString::number(Base[Row] * N + (Row == 0 ? 0 : 3));
}

void Type(QLineEdit* Field, const QString& Text) {
  Field->setFocus();
  Field->selectAll();
  QTest::keyClick(Field, Qt::Key_Backspace);
  QTest::keyClicks(Field, Text);
}

TProgram_Fr* OpenEditor(TMain_Fm& M) {
  M.Motion_Param->trigger();
  return M.findChild<TProgram_Fr*>();
}

void CloseEditor(TProgram_Fr* E) {
  QPointer<TProgram_Fr> Gone = E;
  E->close();
  QTRY_VERIFY(Gone.isNull());
}

QLineEdit* Field(TProgram_Fr* E, int N, int Row) { return E->Field(motion::Rows()[Row].Row, N); }

}  // namespace

class TOperatorSessionTest : public QObject {
  Q_OBJECT

 private slots:
  void SetSendReadBackSaveChangeLoad() {
    testsupport::TSimulator Sim;
    TProgram P;
    TMain_Fm& M = *P.Main_Fm;

    M.ConnectionType->trigger();
    auto* C = M.findChild<TConnectionType*>();
    Type(C->ComboBox1->lineEdit(), QString::fromStdString(Sim.Port()));
    QTest::mouseClick(C->Button1, Qt::LeftButton);
    QVERIFY(P.Module->SerialPortDriver1->GetActive());
    // The program first reads what the controller holds.
    QVERIFY(QTest::qWaitFor([&] { return M.OpeningRead()->Ended() > 0; }, 20000));
    QVERIFY(P.WaitIdle());

    TProgram_Fr* E = OpenEditor(M);
    QVERIFY(P.WaitIdle());
    const std::uint32_t ModeWrites = P.Module->InfLoop->GetCommWritesOk();
    for (int N = 1; N <= 4; ++N) {
      for (int Row = 0; Row < 5; ++Row) Type(Field(E, N, Row), Typed(N, Row));
      QTest::mouseClick(E->Button[N - 1], Qt::LeftButton);
    }
    // On its circle: a choice's button is wider than what it reacts to.
    QRadioButton* Cycle = E->RadioGroup1->Button(3);
    QTest::mouseClick(Cycle, Qt::LeftButton, {}, QPoint(6, Cycle->height() / 2));
    QVERIFY(P.WaitIdle());
    QCOMPARE(P.Module->InfLoop->GetCommWritesOk(), ModeWrites + 1);
    CloseEditor(E);

    // The controller, not the tags, must be what the fresh editor shows.
    for (TPLCTagNumber* T : P.Module->Tags()) T->SetValue(0);
    M.ReadData->trigger();
    QVERIFY(P.WaitIdle());
    // The progress window gave the keyboard back.
    QTRY_VERIFY(M.isActiveWindow());
    E = OpenEditor(M);
    for (int N = 1; N <= 4; ++N)
      for (int Row = 0; Row < 5; ++Row) QCOMPARE(Field(E, N, Row)->text(), Typed(N, Row));
    QCOMPARE(E->RadioGroup1->ItemIndex(), 3);

    QTemporaryDir Dir;
    const QString File = Dir.filePath("four motions.kvx");
    M.ParamFile->Choose = [&](QFileDialog&) { return File; };
    Field(E, 1, 0)->setFocus();
    QTest::keyClick(Field(E, 1, 0), Qt::Key_S, Qt::ControlModifier);
    QVERIFY(QFileInfo::exists(File));

    Type(Field(E, 2, 1), "1");
    QTest::mouseClick(E->Button[1], Qt::LeftButton);
    QVERIFY(P.WaitIdle());
    QCOMPARE(P.Module->MotionTag(motion::TRow::Vel, 2)->GetValue(), 1.0);
    CloseEditor(E);

    QTest::keyClick(M.Client(), Qt::Key_L, Qt::ControlModifier);
    QVERIFY(!P.Module->SerialPortDriver1->GetActive());
    QCOMPARE(P.Module->SerialPortDriver1->GetCOMPort(), Sim.Port());
    E = OpenEditor(M);
    for (int N = 1; N <= 4; ++N)
      for (int Row = 0; Row < 5; ++Row) QCOMPARE(Field(E, N, Row)->text(), Typed(N, Row));
    QCOMPARE(E->RadioGroup1->ItemIndex(), 3);
  }
};

int RunOperatorSessionTests(int argc, char** argv) {
  TOperatorSessionTest T;
  return RunTests(T, argc, argv);
}

#include "OperatorSessionTest.moc"
