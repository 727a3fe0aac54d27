#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>

#include "app/commands/OpeningRead.h"
#include "app/commands/ParamFile.h"
#include "app/widgets/NumberEdit.h"
#include "app/widgets/RadioGroup.h"
#include "app/widgets/Shape.h"
#include "app/windows/Program_Fr.h"
#include "commport/SerialPortDriver.h"
#include "tags/NumberText.h"
#include "tags/PLCTagNumber.h"
#include "tests/app/windows/ProgramFixture.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

TProgram_Fr* OpenEditor(TProgram& P) {
  P.Main_Fm->Motion_Param->trigger();
  return P.Main_Fm->findChild<TProgram_Fr*>();
}

// Mode writes and profile writes as the simulator logs them.
int Requests(const testsupport::TSimulator& Sim, const std::string& Prefix) {
  const std::vector<std::string> Lines = Sim.Lines();
  return static_cast<int>(std::count_if(Lines.begin(), Lines.end(), [&](const std::string& L) {
    return L.find("request " + Prefix) != std::string::npos;
  }));
}

bool Logged(testsupport::TSimulator& Sim, const std::string& Request) {
  return Sim.WaitForLine("request " + Request, 10s);
}

void Type(QLineEdit* Field, const QString& Text) {
  Field->setFocus();
  Field->selectAll();
  QTest::keyClick(Field, Qt::Key_Backspace);
  QTest::keyClicks(Field, Text);
}

// The fields shown as not held by the controller.
QStringList Marked(TProgram_Fr* E) {
  QStringList Names;
  for (const motion::TValue& V : motion::Values()) {
    if (V.IsMode) continue;
    TNumberEdit* F = E->Field(V.Row, V.Motion);
    if (F->Marked()) Names << F->objectName();
  }
  return Names;
}

QByteArray Content(const QString& Path) {
  QFile F(Path);
  return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray();
}

// The simulator answers and logs in turn: once a read of the output is
// logged, every request before it is too.
bool AllLogged(testsupport::TSimulator& Sim, TProgram& P) {
  if (!P.WaitIdle()) return false;
  P.Module->Output->Read();
  return Logged(Sim, "F7 01 00 01 00 01");
}

// Runs Action and answers the box named Name with the button Answer; the
// box's text, or an empty text when none came up.
QString Answered(const char* Name, const QString& Answer, TProgram& P, const std::function<void()>& Action) {
  QString Text;
  QTimer Watch;
  Watch.setInterval(10);
  QObject::connect(&Watch, &QTimer::timeout, [&] {
    auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (Box == nullptr || Box->objectName() != Name) return;
    Text = Box->text();
    for (QAbstractButton* B : Box->buttons())
      if (B->text() == Answer) B->click();
  });
  Watch.start();
  Action();
  P.WaitIdle();
  return Text;
}

}  // namespace

class TEditorTest : public QObject {
  Q_OBJECT

 private slots:
  // Laid out as designed and filled from the tags, without a word to the device.
  void LayoutAndCreation() {
    TProgram P;
    TDataModule1& DM = *P.Module;
    for (int I = 0; I < 4; ++I) {
      P.Load(*DM.MotionTag(motion::TRow::Move, I + 1), -100 - I);
      P.Load(*DM.MotionTag(motion::TRow::Vel, I + 1), 2.5);
      P.Load(*DM.MotionTag(motion::TRow::Time, I + 1), 1e20);
    }
    TProgram_Fr* E = OpenEditor(P);
    QCOMPARE(E->windowTitle(), QString("Параметры движения"));
    // The designed area, and the store row below it.
    QCOMPARE(E->widget()->width(), 806);
    QCOMPARE(E->StoreButton->text(), QString("Сохранить в памяти контроллера"));
    QVERIFY(E->StoreButton->y() >= 561 && E->StoreButton->geometry().bottom() < E->widget()->height());
    QVERIFY(!E->StoreMark->isVisibleTo(E));
    QCOMPARE(E->pos(), QPoint(0, 0));
    const QString Rows[5] = {"Величина перемещения [имп]", "Скорость перемещения [имп/с]",
                             "Ускорение [имп/с^2]", "Торможение [имп/с^2]", "Задержка старта [мс]"};
    for (int N = 1; N <= 4; ++N) {
      QGroupBox* Box = E->GroupBox[N - 1];
      constexpr int GroupWidth = 400;
      QCOMPARE(Box->title(), QString("Движение %1 ").arg(N));
      QCOMPARE(Box->geometry(), QRect((N - 1) % 2 * 406, (N - 1) / 2 * 247, 400, 241));
      QVERIFY(Box->rect().contains(E->Shape[N - 1]->geometry()));
      QVERIFY(E->Shape[N - 1]->width() >= GroupWidth - 4);
      QCOMPARE(E->Button[N - 1]->text(), QString("Задать"));
      // Each row of the model: its field by the tag's name, its caption, its kind.
      for (const motion::TRowInfo& R : motion::Rows()) {
        TNumberEdit* Field = E->Field(R.Row, N);
        QCOMPARE(Box->findChild<TNumberEdit*>(QString::fromStdString("Edit_" + motion::TagName(R.Row, N))),
                 Field);
        QCOMPARE(Field->alignment(), Qt::AlignCenter);
        QCOMPARE(Field->Kind(), R.Kind == motion::TFieldKind::Travel ? TNumberEdit::TKind::Travel
                                                                     : TNumberEdit::TKind::Other);
        QLabel* Label = nullptr;
        for (QLabel* L : Box->findChildren<QLabel*>())
          if (L->buddy() == Field) Label = L;
        QVERIFY(Label != nullptr);
        QCOMPARE(Label->text(), Rows[static_cast<int>(R.Row)]);
      }
      QCOMPARE(E->Field(motion::TRow::Move, N)->objectName(), QString("Edit_Move_%1").arg(N));
      QCOMPARE(E->Field(motion::TRow::Move, N)->text(), QString::number(-100 - (N - 1)));
      QCOMPARE(E->Field(motion::TRow::Vel, N)->text(), QString::fromStdString(tags::FormatGeneral(2.5)));
      QCOMPARE(E->Field(motion::TRow::Time, N)->text(), QString::fromStdString(tags::FormatGeneral(1e20)));
      // Never read, written, loaded or typed: shown as not known.
      TNumberEdit* Acc = E->Field(motion::TRow::Acc, N);
      QCOMPARE(Acc->text(), QString());
      QVERIFY(Acc->Unknown());
      for (const QString& Note : {Acc->placeholderText(), Acc->toolTip(), Acc->accessibleDescription()})
        QCOMPARE(Note, QString("Не прочитано из контроллера"));
      QCOMPARE(E->Field(motion::TRow::Vel, N)->toolTip(), QString());
    }
    QCOMPARE(E->RadioGroup1->title(), QString("Режим работы "));
    QCOMPARE(E->RadioGroup1->geometry(), QRect(0, 494, 806, 67));
    const QString Modes[4] = {"Бесконечно", "Однократно", "Последовательно", "Циклично"};
    for (int I = 0; I < 4; ++I) QCOMPARE(E->RadioGroup1->Button(I)->text(), Modes[I]);
    QVERIFY(E->RadioGroup1->Button(0)->x() < E->RadioGroup1->Button(1)->x());
    QCOMPARE(E->RadioGroup1->Button(0)->y(), E->RadioGroup1->Button(3)->y());
    // No choice while the mode is not known.
    QCOMPARE(E->RadioGroup1->ItemIndex(), -1);
    QCOMPARE(E->Timer1->interval(), 1000);
    QVERIFY(E->Timer1->isActive());
  }

  // Once the port opens the program learns what the controller holds: an
  // editor opened then shows it. From a silent controller it learns
  // nothing: the fields stay empty, "Задать" sends nothing, and they fill
  // once the controller answers.
  void ShowsWhatTheControllerHoldsOnceThePortOpens() {
    testsupport::TSimulator Sim(false, {"--verbose", "--link", ""});
    {
      TProgram P;
      P.OpenPort(Sim.Port(), 300);
      TProgram_Fr* E = OpenEditor(P);
      QCOMPARE(E->Field(motion::TRow::Move, 3)->text(), QString("-1500"));
      QCOMPARE(E->Field(motion::TRow::Time, 4)->text(), QString("500"));
      QCOMPARE(E->RadioGroup1->ItemIndex(), 1);
      QCOMPARE(Marked(E), QStringList());
    }
    Sim.WriteLine("mute on");
    QVERIFY(Sim.WaitForLine("answers muted", 10s));
    TProgram P;
    P.OpenPort(Sim.Port(), 300);
    TProgram_Fr* E = OpenEditor(P);
    for (const motion::TValue& V : motion::Values())
      if (!V.IsMode) QVERIFY(E->Field(V.Row, V.Motion)->Unknown());
    QCOMPARE(E->RadioGroup1->ItemIndex(), -1);
    E->Field(motion::TRow::Move, 1)->setText("100");
    QVERIFY(!Answered("EmptyFields", "Отмена", P, [&] {
               QTest::mouseClick(E->Button[0], Qt::LeftButton);
             }).isEmpty());
    QCOMPARE(Requests(Sim, "F7 06 00 20"), 0);

    const int Ended = P.Main_Fm->OpeningRead()->Ended();
    Sim.WriteLine("mute off");
    QVERIFY(Sim.WaitForLine("answers on", 10s));
    QVERIFY(QTest::qWaitFor([&] { return P.Main_Fm->OpeningRead()->Ended() > Ended; }, 30000));
    QVERIFY(P.WaitIdle());
    QCOMPARE(E->Field(motion::TRow::Vel, 1)->text(), QString("1000"));
    // What was typed meanwhile stays, marked.
    QCOMPARE(E->Field(motion::TRow::Move, 1)->text(), QString("100"));
    QCOMPARE(Marked(E), QStringList{"Edit_Move_1"});
    QCOMPARE(E->RadioGroup1->ItemIndex(), 1);
    QCOMPARE(Requests(Sim, "F7 06 00 20"), 0);
  }

  void KeyFilters() {
    using K = TNumberEdit::TKind;
    struct TCase {
      K Kind;
      const char* Text;
      int Caret;
      char Typed;
      bool Accepted;
    } Cases[] = {
        {K::Travel, "", 0, '-', true},      {K::Travel, "5", 0, '-', false},
        {K::Travel, "5", 1, '-', false},    {K::Other, "", 0, '-', false},
        {K::Other, "12", 2, '7', true},     {K::Other, "12,5", 4, '7', true},
        {K::Other, "12,55", 5, '7', false}, {K::Other, "12,55", 3, '7', false},
        {K::Other, "12,55", 2, '7', true},  {K::Travel, "12,55", 5, '0', false},
        {K::Travel, "1,5", 0, '9', true},   {K::Other, "12", 2, ',', false},
        {K::Other, "12", 2, '.', false},    {K::Other, "12", 2, 'e', false},
        {K::Other, "12", 2, ' ', false},    {K::Other, "12", 2, '\b', true},
        {K::Travel, "-", 1, '\b', true},
    };
    TProgram P;
    TProgram_Fr* E = OpenEditor(P);
    for (const TCase& C : Cases) {
      TNumberEdit* Field =
          C.Kind == K::Travel ? E->Field(motion::TRow::Move, 1) : E->Field(motion::TRow::Dcc, 3);
      Field->setText(C.Text);
      Field->setCursorPosition(C.Caret);
      QTest::keyClick(Field, C.Typed);
      const QString Row =
          QString("%1 '%2' at %3, '%4'").arg(Field->objectName(), C.Text).arg(C.Caret).arg(C.Typed);
      QVERIFY2((Field->text() != QString(C.Text)) == C.Accepted, qPrintable(Row));
    }

    // Copy and paste type control characters: they do nothing; keys that
    // type nothing are left alone.
    TNumberEdit* Field = E->Field(motion::TRow::Vel, 1);
    Field->setText("12");
    QApplication::clipboard()->setText("clip");
    Field->selectAll();
    QTest::keyClick(Field, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), QString("clip"));
    QTest::keyClick(Field, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(Field->text(), QString("12"));
    Field->setCursorPosition(0);
    QTest::keyClick(Field, Qt::Key_Delete);
    QCOMPARE(Field->text(), QString("2"));
  }

  // Rows go out in order; a motion with a field that is empty or no number
  // sends nothing, so the controller never runs a motion the window lacks.
  void SetSendsAWholeMotionOrNothing() {
    testsupport::TSimulator Sim(false, {"--verbose"});
    TProgram P;
    P.OpenPort(Sim.Port());
    TProgram_Fr* E = OpenEditor(P);
    const char* Texts[5] = {"-250", "1200", "3000", "2500", "15"};
    for (int R = 0; R < 5; ++R) E->Field(motion::Rows()[R].Row, 1)->setText(Texts[R]);
    QCOMPARE(ErrorBoxOf([&] { QTest::mouseClick(E->Button[0], Qt::LeftButton); }), QString());
    for (const char* Request : {"F7 06 00 20 FF 06", "F7 06 00 08 04 B0", "F7 06 00 10 0B B8",
                                "F7 06 00 18 09 C4", "F7 06 00 28 00 0F"})
      QVERIFY2(Logged(Sim, Request), Request);
    QCOMPARE(P.Module->MotionTag(motion::TRow::Time, 1)->GetValue(), 15.0);

    E->Field(motion::TRow::Move, 1)->setText("7");
    E->Field(motion::TRow::Vel, 1)->setText("12x");
    QCOMPARE(ErrorBoxOf([&] { QTest::mouseClick(E->Button[0], Qt::LeftButton); }),
             QString("Tarnvik|'12x' is not a valid floating point value.|error"));
    // Empty fields are named, and the read-back is offered instead.
    E->Field(motion::TRow::Vel, 1)->clear();
    E->Field(motion::TRow::Dcc, 1)->clear();
    QCOMPARE(Answered("EmptyFields", "Отмена", P, [&] { QTest::mouseClick(E->Button[0], Qt::LeftButton); }),
             QString("Ничего не записано: в группе «Движение 1» не заполнены поля «Скорость перемещения "
                     "[имп/с]», «Торможение [имп/с^2]». Прочитать данные из контроллера?"));
    QVERIFY(AllLogged(Sim, P));
    QCOMPARE(Requests(Sim, "F7 06 00 20"), 1);
    QCOMPARE(P.Module->MotionTag(motion::TRow::Move, 1)->GetValue(), -250.0);
    QCOMPARE(E->Field(motion::TRow::Vel, 1)->text(), QString());
    // "Прочитать данные" there reads the controller's values back in.
    QCOMPARE(ErrorBoxOf([&] {
               Answered("EmptyFields", "Прочитать данные", P,
                        [&] { QTest::mouseClick(E->Button[0], Qt::LeftButton); });
             }),
             QString());
    QCOMPARE(E->Field(motion::TRow::Vel, 1)->text(), QString("1200"));
    QCOMPARE(E->Field(motion::TRow::Move, 1)->text(), QString("-250"));
  }

  // What the controller would not hold stops the command before anything is
  // sent; a write that did not go through is reported.
  void SetRefusesWhatTheControllerWouldNotHold() {
    testsupport::TSimulator Sim(false, {"--verbose"});
    TProgram P;
    P.OpenPort(Sim.Port());
    TProgram_Fr* E = OpenEditor(P);
    const std::string Half = tags::FormatGeneral(1.5);
    const std::string TooBig = "» не помещается в регистр контроллера: в нём было бы ";
    const std::string NotWhole = "» — не целое число, а контроллер хранит только целые: в нём было бы ";
    const struct {
      int Row;
      std::string Text, Shown;
    } Cases[] = {{0, "40000", "Значение «40000" + TooBig + "-25536"},
                 {1, "70000", "Значение «70000" + TooBig + "4464"},
                 {4, Half, "«" + Half + NotWhole + "1"}};
    for (const auto& C : Cases) {
      for (int R = 0; R < 5; ++R) E->Field(motion::Rows()[R].Row, 2)->setText(QString::number(10 + R));
      E->Field(motion::Rows()[C.Row].Row, 2)->setText(QString::fromStdString(C.Text));
      QCOMPARE(ErrorBoxOf([&] { QTest::mouseClick(E->Button[1], Qt::LeftButton); }),
               QString::fromStdString("Tarnvik|" + C.Shown + ".|error"));
    }
    QVERIFY(AllLogged(Sim, P));
    QCOMPARE(Requests(Sim, "F7 06 00 22"), 0);
    QCOMPARE(Requests(Sim, "F7 06 00 0A"), 0);
    // The tags keep what the controller holds.
    QCOMPARE(P.Module->MotionTag(motion::TRow::Move, 2)->GetValue(), 2000.0);

    // A write that does not reach the controller is reported too.
    P.Module->SerialPortDriver1->SetActive(false);
    for (int R = 0; R < 5; ++R) E->Field(motion::Rows()[R].Row, 2)->setText("5");
    QCOMPARE(ErrorBoxOf([&] { QTest::mouseClick(E->Button[1], Qt::LeftButton); }),
             QString("Tarnvik|Значение «5» не записано: порт закрыт.|error"));
  }

  // A field is marked while its text differs from what the controller is
  // known to hold; while that is unknown, it is not. What the program learns
  // by itself when the port opens never replaces what was typed or loaded.
  void MarksShowWhatTheControllerDoesNotHold() {
    testsupport::TSimulator Sim;
    TProgram P;
    TProgram_Fr* E = OpenEditor(P);
    TNumberEdit* Move1 = E->Field(motion::TRow::Move, 1);
    Type(Move1, "555");
    QCOMPARE(Marked(E), QStringList());
    P.OpenPort(Sim.Port());
    QCOMPARE(Move1->text(), QString("555"));
    QCOMPARE(E->Field(motion::TRow::Move, 2)->text(), QString("2000"));
    QCOMPARE(E->RadioGroup1->ItemIndex(), 1);
    QCOMPARE(Marked(E), QStringList{"Edit_Move_1"});

    QCOMPARE(ErrorBoxOf([&] { P.Main_Fm->ReadData->trigger(); }), QString());
    QCOMPARE(Move1->text(), QString("1000"));
    QCOMPARE(Marked(E), QStringList());
    Type(Move1, "555");
    Type(E->Field(motion::TRow::Vel, 2), "7");
    QCOMPARE(Marked(E), (QStringList{"Edit_Move_1", "Edit_Vel_2"}));
    QVERIFY(Move1->font().bold());
    QCOMPARE(Move1->toolTip(), QString("Не записано в контроллер"));
    QCOMPARE(Move1->accessibleDescription(), QString("Не записано в контроллер"));
    Type(Move1, "1000");
    QCOMPARE(Marked(E), QStringList{"Edit_Vel_2"});
    QVERIFY(!Move1->font().bold());
    QCOMPARE(Move1->toolTip(), QString());
    QCOMPARE(Move1->accessibleDescription(), QString());

    // "Задать" clears its own motion's marks; a write not taken keeps them.
    Type(Move1, "555");
    QCOMPARE(ErrorBoxOf([&] { QTest::mouseClick(E->Button[0], Qt::LeftButton); }), QString());
    QCOMPARE(Marked(E), QStringList{"Edit_Vel_2"});
    P.Module->SerialPortDriver1->SetActive(false);
    QVERIFY(!ErrorBoxOf([&] { QTest::mouseClick(E->Button[1], Qt::LeftButton); }).isEmpty());
    QCOMPARE(Marked(E), QStringList{"Edit_Vel_2"});

    // A file's values show where they differ from the controller's, until a
    // read-back confirms them.
    QTemporaryDir Dir;
    const QString File = Dir.filePath("one changed.kvx");
    SaveParamFile(QFile::encodeName(File).toStdString());
    QFile Changed(File);
    const QByteArray Text = Content(File).replace("\nMove_3=-1500\n", "\nMove_3=9\n");
    QVERIFY(Changed.open(QIODevice::WriteOnly | QIODevice::Truncate) && Changed.write(Text) == Text.size());
    Changed.close();
    P.Main_Fm->ParamFile->LoadChosen(File);
    delete E;
    E = OpenEditor(P);
    QCOMPARE(Marked(E), QStringList{"Edit_Move_3"});
    QVERIFY(!ErrorBoxOf([&] { P.Main_Fm->ReadData->trigger(); }).isEmpty());
    QCOMPARE(Marked(E), QStringList{"Edit_Move_3"});
    P.OpenPort(Sim.Port());
    QCOMPARE(E->Field(motion::TRow::Move, 3)->text(), QString("9"));
    QCOMPARE(P.Module->MotionTag(motion::TRow::Move, 3)->GetValue(), 9.0);
    QCOMPARE(Marked(E), QStringList{"Edit_Move_3"});
    QCOMPARE(ErrorBoxOf([&] { P.Main_Fm->ReadData->trigger(); }), QString());
    QCOMPARE(E->Field(motion::TRow::Move, 3)->text(), QString("-1500"));
    QCOMPARE(Marked(E), QStringList());
  }

  // Set from a number: clamped, fraction dropped; a change writes the mode.
  void SelectionRule() {
    testsupport::TSimulator Sim(false, {"--verbose"});
    TProgram P;
    P.OpenPort(Sim.Port());
    struct TCase {
      double InfLoop;
      int Selected;
    } Cases[] = {{0, 0}, {-5, -1}, {0.9, 0}, {2, 2}, {7, 3}};
    for (const TCase& C : Cases) {
      P.Load(*P.Module->InfLoop, C.InfLoop);
      QPointer<TProgram_Fr> E = OpenEditor(P);
      QCOMPARE(E->RadioGroup1->ItemIndex(), C.Selected);
      delete E;
    }
    // The writes go out one after the other, as the event loop hands them on.
    QVERIFY(P.WaitIdle());
    QVERIFY(Logged(Sim, "F7 06 00 30 00 02"));
    QVERIFY(Logged(Sim, "F7 06 00 30 00 03"));

    // The operator's choice writes too; choosing it again does not.
    P.Load(*P.Module->InfLoop, 0);
    TProgram_Fr* E = OpenEditor(P);
    QTest::mouseClick(E->RadioGroup1->Button(1), Qt::LeftButton);
    QCOMPARE(E->RadioGroup1->ItemIndex(), 1);
    QTest::mouseClick(E->RadioGroup1->Button(1), Qt::LeftButton);
    QVERIFY(P.WaitIdle());
    QVERIFY(Logged(Sim, "F7 06 00 30 00 01"));
    QVERIFY(AllLogged(Sim, P));
    QCOMPARE(Requests(Sim, "F7 06 00 30"), 3);
  }

  // A mode the controller does not take is reported while the port is open;
  // with the port closed the editor stays quiet, as it may be used offline.
  void ModeNotTakenIsReportedWhileConnected() {
    testsupport::TSimulator Other(false, {"--station", "1"});
    TProgram P;
    P.OpenPort(Other.Port());
    TProgram_Fr* E = OpenEditor(P);
    QCOMPARE(ErrorBoxOf([&] { QTest::mouseClick(E->RadioGroup1->Button(2), Qt::LeftButton); }),
             QString("Tarnvik|Режим работы не записан: контроллер не отвечает.|error"));
    QCOMPARE(E->RadioGroup1->ItemIndex(), 2);
    P.Module->SerialPortDriver1->SetActive(false);
    // On the indicator: a short caption leaves the button's middle outside it.
    QRadioButton* Cycle = E->RadioGroup1->Button(3);
    QCOMPARE(
        ErrorBoxOf([&] { QTest::mouseClick(Cycle, Qt::LeftButton, {}, QPoint(6, Cycle->height() / 2)); }),
        QString());
    QCOMPARE(E->RadioGroup1->ItemIndex(), 3);
  }

  // Modes 0 and 1 frame the motion that inputs 3 and 4 select, as the
  // driver's background reads find them (the editor reads nothing itself);
  // the others frame none and keep the two inputs from being read in the
  // background.
  void TickFollowsTheMode() {
    testsupport::TSimulator Sim;
    TProgram P;
    P.OpenPort(Sim.Port());
    TDataModule1& DM = *P.Module;
    TProgram_Fr* E = OpenEditor(P);
    const QColor Highlight = E->palette().color(QPalette::Highlight);
    const QColor Hidden = TProgram_Fr::HiddenColor();
    auto Framed = [&] {
      int Found = -1;
      for (int I = 0; I < 4; ++I) {
        if (E->Shape[I]->PenColor() == Highlight)
          Found = Found == -1 ? I + 1 : 0;
        else if (E->Shape[I]->PenColor() != Hidden)
          return 0;
      }
      return Found;
    };
    E->RadioGroup1->SetItemIndex(1);
    struct TCase {
      const char* Input3;
      const char* Input4;
      int Motion;
    } Cases[] = {{"off", "on", 3}, {"on", "on", 4}, {"on", "off", 2}, {"off", "off", 1}};
    for (const TCase& C : Cases) {
      Sim.WriteLine(std::string("in 3 ") + C.Input3);
      Sim.WriteLine(std::string("in 4 ") + C.Input4);
      QTRY_COMPARE_WITH_TIMEOUT(Framed(), C.Motion, 20000);
    }
    for (TPLCTagNumber* T : {DM.Input_3, DM.Input_4}) QCOMPARE(T->GetLastSyncReadStatus(), ioNone);

    for (TPLCTagNumber* T : {DM.Input_1, DM.Input_3, DM.Input_4}) T->SetAutoRead(true);
    QTest::mouseClick(E->RadioGroup1->Button(2), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!DM.Input_3->GetAutoRead() && !DM.Input_4->GetAutoRead(), 20000);
    QCOMPARE(Framed(), -1);
    QVERIFY(DM.Input_1->GetAutoRead());
    DM.Input_1->SetAutoRead(false);
  }

  // With pulses per millimetre set, travel, speed, acceleration and
  // deceleration show their values in mm beside the fields as they are
  // typed; a setting that is no number is marked and changes nothing.
  void LengthsInMillimetres() {
    TNumericLocale Numbers("ru_RU.UTF-8");
    if (!Numbers.Ok) QFAIL("locale ru_RU.UTF-8 is missing: scripts/setup generates it");
    TProgram P;
    TDataModule1& DM = *P.Module;
    P.Load(*DM.MotionTag(motion::TRow::Move, 1), 2000);
    P.Load(*DM.MotionTag(motion::TRow::Time, 1), 500);
    TProgram_Fr* E = OpenEditor(P);
    QLineEdit* Setting = E->PulsesPerMmEdit;
    QCOMPARE(Setting->objectName(), QString("Edit_PulsesPerMm"));
    QCOMPARE(E->PulsesPerMmLabel->text(), QString("Импульсов на мм"));
    QCOMPARE(E->PulsesPerMmLabel->buddy(), Setting);
    QCOMPARE(Setting->accessibleName(), QString("Импульсов на мм"));
    QVERIFY(!Setting->toolTip().isEmpty());
    QCOMPARE(Setting->text(), QString());
    // Below the motions and the store row, inside the window.
    QVERIFY(Setting->y() > E->StoreButton->geometry().bottom());
    QVERIFY(E->widget()->rect().contains(E->PulsesPerMmNote->geometry()));
    // The hints of motion 1, "" for one hidden; the names of the others shown.
    const auto Hints = [&] {
      QStringList Shown;
      for (const motion::TValue& V : motion::Values()) {
        if (V.IsMode) continue;
        QLabel* H = E->Hint(V.Row, V.Motion);
        if (V.Row == motion::TRow::Time) {
          if (H != nullptr) Shown << "a delay's hint";
        } else if (V.Motion == 1)
          Shown << (H->isVisibleTo(E) ? H->text() : QString());
        else if (H->isVisibleTo(E))
          Shown << H->objectName();
      }
      return Shown;
    };
    QCOMPARE(Hints(), (QStringList{"", "", "", ""}));
    const QRect Wide = E->Field(motion::TRow::Move, 1)->geometry();

    Setting->setFocus();
    QTest::keyClicks(Setting, "400");
    QCOMPARE(DM.PulsesPerMm, std::optional<double>(400));
    QCOMPARE(Hints(), (QStringList{"5 мм", "", "", ""}));
    QLabel* Move = E->Hint(motion::TRow::Move, 1);
    QVERIFY(Move->accessibleDescription().endsWith("5 мм"));
    // Beside its field, all in the box; the delay's field in the same column.
    TNumberEdit* MoveField = E->Field(motion::TRow::Move, 1);
    QVERIFY(MoveField->width() < Wide.width());
    QVERIFY(Move->x() >= MoveField->geometry().right() && Move->y() == MoveField->y());
    QVERIFY(E->GroupBox[0]->rect().contains(Move->geometry()));
    QCOMPARE(E->Field(motion::TRow::Time, 1)->x(), MoveField->x());

    // Every keystroke, in the editor's number format.
    TNumberEdit* Vel = E->Field(motion::TRow::Vel, 1);
    Vel->setFocus();
    QTest::keyClick(Vel, '5');
    QCOMPARE(Hints().at(1), QString("0,0125 мм/с"));
    QTest::keyClicks(Vel, "000");
    QCOMPARE(Hints().at(1), QString("12,5 мм/с"));
    Type(E->Field(motion::TRow::Acc, 1), "400");
    Type(E->Field(motion::TRow::Dcc, 1), "1");
    Type(MoveField, "-");
    QCOMPARE(Hints(), (QStringList{"", "12,5 мм/с", "1 мм/с²", "0,0025 мм/с²"}));
    QTest::keyClicks(MoveField, "1500");
    QCOMPARE(Hints().at(0), QString("-3,75 мм"));

    // A text that is none: said what is wrong, red, and the setting (the
    // last text that was one) and the hints kept.
    const struct {
      bool Replace;  // else appended
      const char* Typed;
      const char* Problem;
      double Kept;
    } Bad[] = {{false, "x", "«400x» — не число", 400},
               {true, "0", "«0» — меньше 0,001", 400},
               {true, "-", "«-» — не число", 400},
               {true, "4000000", "«4000000» — больше 1000000", 400000}};
    for (const auto& B : Bad) {
      Setting->setFocus();
      Setting->setText("400");
      if (B.Replace)
        Setting->selectAll();
      else
        Setting->end(false);
      QTest::keyClicks(Setting, B.Typed);
      QVERIFY2(E->PulsesPerMmNote->text().startsWith(B.Problem), qPrintable(E->PulsesPerMmNote->text()));
      QVERIFY(E->PulsesPerMmNote->text().endsWith(QString("Действует %1").arg(B.Kept)));
      QCOMPARE(Setting->toolTip(), E->PulsesPerMmNote->text());
      QCOMPARE(Setting->accessibleDescription(), E->PulsesPerMmNote->text());
      QVERIFY(!Setting->styleSheet().isEmpty());
      QCOMPARE(DM.PulsesPerMm, std::optional<double>(B.Kept));
    }
    QCOMPARE(Hints().at(0), QString("-0,00375 мм"));
    Type(Setting, "78,74");
    QCOMPARE(DM.PulsesPerMm, std::optional<double>(78.74));
    QCOMPARE(E->PulsesPerMmNote->text(), QString());
    QCOMPARE(Setting->styleSheet(), QString());
    QCOMPARE(Hints().at(1), QString("63,5 мм/с"));
    // Another editor shows the setting; emptied, everything is in pulses again.
    delete E;
    E = OpenEditor(P);
    Setting = E->PulsesPerMmEdit;
    QCOMPARE(Setting->text(), QString("78,74"));
    QCOMPARE(Hints(), (QStringList{"25,4 мм", "", "", ""}));
    Type(Setting, "");
    QCOMPARE(DM.PulsesPerMm, std::nullopt);
    QCOMPARE(Hints(), (QStringList{"", "", "", ""}));
    QCOMPARE(E->Field(motion::TRow::Move, 1)->geometry(), Wide);
  }
};

int RunEditorTests(int argc, char** argv) {
  TEditorTest T;
  return RunTests(T, argc, argv);
}

#include "EditorTest.moc"
