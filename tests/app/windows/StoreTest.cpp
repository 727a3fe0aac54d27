// Storing what the controller was given in its permanent memory: the one
// frame that does it, what a power cycle keeps, and the marks that say a
// store is due.

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

#include "app/commands/CommandQueue.h"
#include "app/widgets/NumberEdit.h"
#include "app/windows/Program_Fr.h"
#include "tests/app/windows/ProgramFixture.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

// Runs the store command, answering its question with Answer.
void Store(TProgram& P, const QString& Answer) {
  QTimer Watch;
  Watch.setInterval(10);
  QObject::connect(&Watch, &QTimer::timeout, [&] {
    auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (Box == nullptr || Box->objectName() != "StoreQuestion") return;
    for (QAbstractButton* B : Box->buttons())
      if (B->text() == Answer) B->click();
  });
  Watch.start();
  P.Main_Fm->Store_Param->trigger();
  QVERIFY(P.WaitIdle());
}

void Type(QLineEdit* Field, const QString& Text) {
  Field->setFocus();
  Field->selectAll();
  QTest::keyClicks(Field, Text);
}

int Count(const testsupport::TSimulator& Sim, const std::string& Text) {
  int N = 0;
  for (const std::string& L : Sim.Lines()) N += L.find(Text) != std::string::npos ? 1 : 0;
  return N;
}

}  // namespace

class TStoreTest : public QObject {
  Q_OBJECT

 private slots:
  // Motion 1 written and stored, motion 2 written after: a power cycle
  // brings back motion 1 and the factory's motion 2. The marks follow.
  void PowerCycleKeepsWhatWasStored() {
    testsupport::TSimulator Sim(false, {"--verbose", "--link", ""});
    TProgram P;
    P.OpenPort(Sim.Port(), 300);
    TMain_Fm& M = *P.Main_Fm;
    TProgram_Fr* E = P.OpenEditor();
    auto* Panel = M.findChild<QLabel*>("StorePanel");
    QVERIFY(!Panel->isVisibleTo(&M) && !E->StoreMark->isVisibleTo(E));

    Type(E->Field(motion::TRow::Move, 1), "1234");
    Type(E->Field(motion::TRow::Vel, 1), "567");
    QTest::mouseClick(E->Button[0], Qt::LeftButton);
    QVERIFY(P.WaitIdle());
    QVERIFY(Panel->isVisibleTo(&M) && E->StoreMark->isVisibleTo(E));
    QCOMPARE(Panel->accessibleDescription(), QString("Записано, но не сохранено в памяти контроллера"));
    QCOMPARE(E->StoreMark->accessibleDescription(),
             QString("Записано, но не сохранено в памяти контроллера"));

    // "Отмена" sends nothing; "Сохранить" the coil's frame alone.
    Store(P, "Отмена");
    QVERIFY(Panel->isVisibleTo(&M));
    const int WritesBefore = Count(Sim, "request F7 06");
    Store(P, "Сохранить");
    QVERIFY(Sim.WaitForLine("request F7 05 00 00 FF 00 98 AC", 10s));
    QCOMPARE(Count(Sim, "request F7 05"), 1);
    QCOMPARE(Count(Sim, "request F7 0F"), 0);
    QCOMPARE(Count(Sim, "request F7 06"), WritesBefore);
    QVERIFY(!Panel->isVisibleTo(&M) && !E->StoreMark->isVisibleTo(E));

    Type(E->Field(motion::TRow::Move, 2), "4321");
    QTest::mouseClick(E->Button[1], Qt::LeftButton);
    QVERIFY(P.WaitIdle());
    QVERIFY(Panel->isVisibleTo(&M));

    Sim.WriteLine("power-cycle");
    QVERIFY(Sim.WaitForLine("power cycled", 10s));
    QCOMPARE(ErrorBoxOf([&] { M.ReadData->trigger(); }), QString());
    QCOMPARE(E->Field(motion::TRow::Move, 1)->text(), QString("1234"));
    QCOMPARE(E->Field(motion::TRow::Vel, 1)->text(), QString("567"));
    QCOMPARE(E->Field(motion::TRow::Move, 2)->text(), QString("2000"));
  }

  // A store the controller does not answer is reported, and still due.
  void UnansweredStoreIsReported() {
    testsupport::TSimulator Sim(false, {"--link", ""});
    TProgram P;
    P.OpenPort(Sim.Port(), 300);
    P.WriteTag(*P.Module->MotionTag(motion::TRow::Time, 3), 250);
    auto* Panel = P.Main_Fm->findChild<QLabel*>("StorePanel");
    QVERIFY(Panel->isVisibleTo(P.Main_Fm.get()));
    Sim.WriteLine("mute on");
    QVERIFY(Sim.WaitForLine("answers muted", 10s));
    QCOMPARE(ErrorBoxOf([&] { Store(P, "Сохранить"); }),
             QString("Tarnvik|Параметры не сохранены в памяти контроллера: контроллер не отвечает.|error"));
    QVERIFY(Panel->isVisibleTo(P.Main_Fm.get()));
  }
};

int RunStoreTests(int argc, char** argv) {
  TStoreTest T;
  return RunTests(T, argc, argv);
}

#include "StoreTest.moc"
