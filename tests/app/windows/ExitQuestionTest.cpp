// Ending the program with values typed that the controller and the last file
// lack: Ctrl+X, "Выход" and closing the frame all ask first; with nothing to
// lose they end at once.

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QWindow>
#include <QtTest>
#include <chrono>

#include "app/commands/Store.h"
#include "app/widgets/NumberEdit.h"
#include "app/widgets/RadioGroup.h"
#include "app/windows/Program_Fr.h"
#include "tests/app/windows/ProgramFixture.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

void Type(QLineEdit* Field, const QString& Text) {
  Field->setFocus();
  Field->selectAll();
  QTest::keyClick(Field, Qt::Key_Backspace);
  QTest::keyClicks(Field, Text);
}

QByteArray Content(const QString& Path) {
  QFile F(Path);
  return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray();
}

// Runs Action, answering the exit questions with Answer (the one on typed
// values) and StoreAnswer (the one on values not stored) and an error box
// with OK, until the program has ended or the line is free; answers what
// they said, one entry per box: a question as its title, text and buttons,
// an error box as its text.
QStringList Boxes(TProgram& P, const std::function<void()>& Action, const QString& Answer,
                  const QString& StoreAnswer = "Выйти") {
  QStringList Seen;
  QTimer Watch;
  Watch.setInterval(10);
  QObject::connect(&Watch, &QTimer::timeout, [&] {
    auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (Box == nullptr) return;
    const bool Store = Box->objectName() == "ExitStoreQuestion";
    if (Box->objectName() != "ExitQuestion" && !Store) {
      Seen << Box->text();
      Box->button(QMessageBox::Ok)->click();
      return;
    }
    QStringList Buttons;
    for (QAbstractButton* B : Box->buttons()) Buttons << B->text();
    Buttons.sort();
    Seen << Box->windowTitle() + "|" + Box->text() + "|" + Buttons.join(",");
    for (QAbstractButton* B : Box->buttons())
      if (B->text() == (Store ? StoreAnswer : Answer)) B->click();
  });
  Watch.start();
  Action();
  if (!P.WaitIdle() || !QTest::qWaitFor([] { return QApplication::activeModalWidget() == nullptr; }, 20000))
    qWarning("the program did not settle");
  return Seen;
}

const QString Question = "Tarnvik|Сохранить изменения в файл?|Да,Нет,Отмена";
const QString StoreQuestion =
    "Tarnvik|Параметры не сохранены в памяти контроллера и пропадут при его "
    "выключении.|Выйти,Отмена,Сохранить";

enum class TWay { CtrlX, Exit, FrameClose };

// Asks the program to end the way the operator would.
void End(TProgram& P, TProgram_Fr* E, TWay Way) {
  switch (Way) {
    case TWay::CtrlX: {
      // From the field, where Ctrl+X would be the cut key.
      QLineEdit* Field = E->Field(motion::TRow::Move, 1);
      Field->setFocus();
      Field->selectAll();
      QTest::keyClick(Field, Qt::Key_X, Qt::ControlModifier);
      break;
    }
    case TWay::Exit:
      P.Main_Fm->Exit->trigger();
      break;
    case TWay::FrameClose:
      P.Main_Fm->windowHandle()->close();
      break;
  }
}

}  // namespace

class TExitQuestionTest : public QObject {
  Q_OBJECT

 private slots:
  void AskedOnlyWhenSomethingWouldBeLost() {
    testsupport::TSimulator Sim;
    QTemporaryDir Dir;
    const struct {
      const char* Steps;
      bool Asked;
      // Written, and so lost at the controller's power-off unless stored.
      bool AskedToStore;
    } Cases[] = {
        {"", false, false},
        {"save", false, false},
        {"type", true, false},
        // The file holds the tags' values, not the typed text.
        {"type save", true, false},
        {"type write", false, true},
        {"type write save", false, true},
        {"type write store", false, false},
        {"type typeback", false, false},
        // A mode chosen while the controller cannot take it.
        {"close mode", true, false},
        {"close mode save", true, false},
    };
    // A value the controller holds from no earlier round: writing it changes
    // the controller's working values.
    int Typed = 500;
    for (const auto& C : Cases)
      for (TWay Way : {TWay::CtrlX, TWay::Exit, TWay::FrameClose}) {
        const QString Row = QString("'%1' way %2").arg(C.Steps).arg(static_cast<int>(Way));
        TProgram P;
        P.OpenPort(Sim.Port());
        P.Main_Fm->ParamFile->Choose = [&](QFileDialog&) { return Dir.filePath("saved.kvx"); };
        P.Main_Fm->Motion_Param->trigger();
        auto* E = P.Main_Fm->findChild<TProgram_Fr*>();
        QVERIFY(E != nullptr);
        QLineEdit* Move1 = E->Field(motion::TRow::Move, 1);
        const QString Was = Move1->text();
        for (const QString& Step : QString(C.Steps).split(' ', Qt::SkipEmptyParts)) {
          if (Step == "type") Type(Move1, QString::number(++Typed));
          if (Step == "typeback") Type(Move1, Was);
          if (Step == "write") QTest::mouseClick(E->Button[0], Qt::LeftButton);
          if (Step == "store") app::StoreParameters(P.Main_Fm.get(), false);
          QVERIFY(P.WaitIdle());
          if (Step == "save") P.Main_Fm->Save_Param->trigger();
          if (Step == "close") P.Module->SerialPortDriver1->SetActive(false);
          if (Step == "mode") E->RadioGroup1->Button(3)->click();
        }
        const QStringList Shown = Boxes(
            P, [&] { End(P, E, Way); }, "Нет");
        QStringList Expected;
        if (C.Asked) Expected << Question;
        if (C.AskedToStore) Expected << StoreQuestion;
        QVERIFY2(Shown == Expected, qPrintable(Row + ": " + Shown.join(" / ")));
        QVERIFY2(!P.Main_Fm->isVisible(), qPrintable(Row));
        QVERIFY2(!P.Module->SerialPortDriver1->GetActive(), qPrintable(Row));
      }
  }

  // "Отмена" goes back; "Да" saves what was typed and ends once the file is
  // written, not before.
  void CancelStaysAndYesEndsOnceSaved() {
    testsupport::TSimulator Sim;
    QTemporaryDir Dir;
    TProgram P;
    P.OpenPort(Sim.Port());
    TMain_Fm& M = *P.Main_Fm;
    M.Motion_Param->trigger();
    auto* E = M.findChild<TProgram_Fr*>();
    Type(E->Field(motion::TRow::Vel, 2), "321");

    for (TWay Way : {TWay::CtrlX, TWay::Exit, TWay::FrameClose}) {
      QCOMPARE(Boxes(
                   P, [&] { End(P, E, Way); }, "Отмена"),
               QStringList{Question});
      QVERIFY(M.isVisible());
      QVERIFY(P.Module->SerialPortDriver1->GetActive());
    }
    QCOMPARE(E->Field(motion::TRow::Move, 1)->text(), QString("1000"));  // not cut
    QCOMPARE(E->Field(motion::TRow::Vel, 2)->text(), QString("321"));

    const QString Blocked = Dir.filePath("no such folder/saved.kvx");
    M.ParamFile->Choose = [&](QFileDialog&) { return Blocked; };
    QCOMPARE(Boxes(
                 P, [&] { M.Exit->trigger(); }, "Да"),
             (QStringList{Question, "Unable to write to " + Blocked + "."}));
    QVERIFY(M.isVisible());

    // The operator cancels the save dialog: nothing written, the program stays.
    M.ParamFile->Choose = [&](QFileDialog&) { return QString(); };
    QCOMPARE(Boxes(
                 P, [&] { M.Exit->trigger(); }, "Да"),
             QStringList{Question});
    QVERIFY(M.isVisible());

    const QString Saved = Dir.filePath("saved.kvx");
    M.ParamFile->Choose = [&](QFileDialog&) { return Saved; };
    QCOMPARE(Boxes(
                 P, [&] { M.Exit->trigger(); }, "Да"),
             QStringList{Question});
    QVERIFY(!M.isVisible());
    QVERIFY(Content(Saved).contains("\nVel_2=321\n"));
    QVERIFY(Content(Saved).contains("\nMove_1=1000\n"));
  }

  // Written but not stored: "Отмена" stays; "Сохранить" stores and ends
  // once the controller took it, and stays with the error when it did not.
  void StoreQuestionStoresThenEnds() {
    testsupport::TSimulator Sim(false, {"--verbose", "--link", ""});
    TProgram P;
    P.OpenPort(Sim.Port(), 300);
    TMain_Fm& M = *P.Main_Fm;
    TProgram_Fr* E = P.OpenEditor();
    Type(E->Field(motion::TRow::Vel, 1), "321");
    QTest::mouseClick(E->Button[0], Qt::LeftButton);
    QVERIFY(P.WaitIdle());
    QCOMPARE(Boxes(
                 P, [&] { M.Exit->trigger(); }, "Нет", "Отмена"),
             QStringList{StoreQuestion});
    QVERIFY(M.isVisible());

    Sim.WriteLine("mute on");
    QVERIFY(Sim.WaitForLine("answers muted", 10s));
    QCOMPARE(
        Boxes(
            P, [&] { M.Exit->trigger(); }, "Нет", "Сохранить"),
        (QStringList{StoreQuestion, "Параметры не сохранены в памяти контроллера: контроллер не отвечает."}));
    QVERIFY(M.isVisible());

    Sim.WriteLine("mute off");
    QVERIFY(Sim.WaitForLine("answers on", 10s));
    // Each question once, also when the program ends after the store.
    Type(E->Field(motion::TRow::Vel, 2), "77");
    const auto Exit = [&] { M.Exit->trigger(); };
    QCOMPARE(Boxes(P, Exit, "Нет", "Сохранить"), (QStringList{Question, StoreQuestion}));
    QVERIFY(QTest::qWaitFor([&] { return !M.isVisible(); }, 20000));
    QVERIFY(Sim.WaitForLine("request F7 05 00 00 FF 00 98 AC", 10s));
  }
};

int RunExitQuestionTests(int argc, char** argv) {
  TExitQuestionTest T;
  return RunTests(T, argc, argv);
}

#include "ExitQuestionTest.moc"
