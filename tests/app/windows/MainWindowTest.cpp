/*
 * Checks the main window as a user meets it: its commands, child windows, error boxes and status
 * panels. Each test builds a TProgram of its own, triggers actions or sends keys and clicks, then
 * reads the outcome from widgets, tags and the serial port driver. Where a serial line is needed,
 * a simulator or a virtual serial pair is made first and the port is opened on it afterwards.
 * Results that come from status ticks or background reads are polled with the QTRY macros up to
 * TickBound, because they arrive only while events are processed.
 */
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolBar>
#include <QtTest>
#include <chrono>

#include "app/shell/ErrorGuard.h"
#include "app/widgets/PortPanel.h"
#include "app/windows/AboutBox.h"
#include "app/windows/ConnectionType.h"
#include "app/windows/Input_Data.h"
#include "app/windows/Output_Data.h"
#include "app/windows/Traffic_Fm.h"
#include "commport/SerialPortDriver.h"
#include "platform/Exception.h"
#include "tags/PLCTagNumber.h"
#include "tests/app/windows/ProgramFixture.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

// Separators become "|", so one list comparison covers both order and grouping. The entries are
// object names, not the visible texts.
QStringList Captions(const QList<QAction*>& Actions) {
  QStringList S;
  for (QAction* A : Actions) S << (A->isSeparator() ? "|" : A->objectName());
  return S;
}

// Status ticks come once a second; a silent controller's reads each take
// the port's time-outs.
constexpr int TickBound = 20000;

}  // namespace

// The peer (Sim, Pair or Slave) is declared before TProgram in each test that has one: locals are
// destroyed in reverse order, so at the end of a test the program goes before the other end of its
// line.
class TMainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void CommandsMenuAndToolBar() {
    TProgram P;
    TMain_Fm& M = *P.Main_Fm;
    struct TRow {
      QAction* Command;
      const char* Name;
      const char* Caption;
      QKeySequence Shortcut;
    } Rows[] = {
        {M.Save_Param, "Save_Param", "Сохранить данные", QKeySequence("Ctrl+S")},
        {M.Load_Param, "Load_Param", "Загрузить данные", QKeySequence("Ctrl+L")},
        {M.Exit, "Exit", "Выход", QKeySequence("Ctrl+X")},
        {M.ConnectionType, "ConnectionType", "Параметры соединения", {}},
        {M.Motion_Param, "Motion_Param", "Параметры движения", {}},
        {M.ReadData, "ReadData", "Прочитать данные", {}},
        {M.Store_Param, "Store_Param", "Сохранить в памяти контроллера", {}},
        {M.Input_Data, "Input_Data", "Входы", {}},
        {M.Output_Data, "Output_Data", "Выходы", {}},
        {M.Manual, "Manual", "Руководство пользователя", {}},
        {M.About, "About", "О программе", {}},
        {M.Traffic, "Traffic", "Обмен с контроллером", {}},
        {M.Motion_Chart, "Motion_Chart", "График движения", {}},
    };
    // A failed QCOMPARE or QVERIFY2 returns from the test, so the first wrong command ends it;
    // QVERIFY2 adds the command's name to the report.
    for (const TRow& R : Rows) {
      QCOMPARE(R.Command->objectName(), QString(R.Name));
      QCOMPARE(R.Command->text(), QString(R.Caption));
      QCOMPARE(R.Command->toolTip(), QString(R.Caption));
      QCOMPARE(R.Command->shortcut(), R.Shortcut);
      QVERIFY2(!R.Command->icon().pixmap(16, 16).isNull(), R.Name);
      QVERIFY2(!R.Command->icon().pixmap(64, 64).isNull(), R.Name);
    }

    const QList<QAction*> Menus = M.menuBar()->actions();
    QStringList Titles;
    for (QAction* A : Menus) Titles << A->text();
    // Comparing the titles first also proves that there are five menus, which the loop below
    // relies on when it indexes Menus from 0 to 4.
    QCOMPARE(Titles, QStringList({"Файл", "Настройки", "Программа", "Входы/Выходы", "Помощь"}));
    const QStringList Items[] = {{"Save_Param", "Load_Param", "|", "Exit"},
                                 {"ConnectionType", "Traffic"},
                                 {"Motion_Param", "Motion_Chart", "|", "ReadData", "Store_Param"},
                                 {"Input_Data", "Output_Data"},
                                 {"Manual", "|", "About"}};
    for (int I = 0; I < 5; ++I) QCOMPARE(Captions(Menus[I]->menu()->actions()), Items[I]);

    auto* Bar = M.findChild<QToolBar*>("ToolBar1");
    QCOMPARE(Captions(Bar->actions()),
             QStringList({"Load_Param", "Save_Param", "|", "ConnectionType", "|", "Motion_Param", "ReadData",
                          "|", "Input_Data", "Output_Data", "|", "Manual", "About", "Exit"}));
    for (QAction* A : Bar->actions()) {
      if (A->isSeparator()) continue;
      QWidget* Button = Bar->widgetForAction(A);
      QCOMPARE(Button->size(), QSize(71, 70));
      // The Manual button alone has no tool tip, although its action has one (checked above), so
      // the button's tip is not just a copy of the action's.
      QCOMPARE(Button->toolTip(), A == M.Manual ? QString() : A->text());
    }
  }

  void PictureStaysCentred() {
    TProgram P;
    for (QSize S : {QSize(1008, 710), QSize(1400, 900), QSize(640, 480)}) {
      P.Main_Fm->resize(S);
      // The picture is centred by the outer size with the frame, not by the client area, and the
      // halves are whole numbers: 853 / 2 is 426 and 145 / 2 is 72, so an outer size of 1008 by
      // 710 gives the point (78, 283).
      const QSize Outer = P.Main_Fm->frameGeometry().size();
      QTRY_COMPARE(P.Main_Fm->Client()->PicturePos(),
                   QPoint(Outer.width() / 2 - 853 / 2, Outer.height() / 2 - 145 / 2));
    }
  }

  // A second command for an open window neither creates nor activates one.
  void ChildWindowRule() {
    TProgram P;
    TMain_Fm& M = *P.Main_Fm;
    M.About->trigger();
    QCOMPARE(ChildrenOf<TAboutBox>(M).size(), 1);
    // A QPointer turns null when its window is destroyed, which lets the test ask about the window
    // after it has been closed.
    QPointer<TAboutBox> About = ChildrenOf<TAboutBox>(M).first();
    QCOMPARE(About->geometry(), QRect(40, 21, 281, 192));
    M.ConnectionType->trigger();
    QMdiSubWindow* Connection = ChildrenOf<TConnectionType>(M).first();
    QCOMPARE(M.Client()->activeSubWindow(), Connection);
    M.About->trigger();
    // The list holds the same pointer as before, so the window was kept and not replaced by
    // another one; the active window shows that it was not brought forward either.
    QCOMPARE(ChildrenOf<TAboutBox>(M), QList<TAboutBox*>{About.data()});
    QCOMPARE(M.Client()->activeSubWindow(), Connection);

    // Closed means destroyed: the next command makes a fresh one.
    QTest::mouseClick(About->OKButton, Qt::LeftButton);
    QTRY_VERIFY(About.isNull());
    M.About->trigger();
    QCOMPARE(ChildrenOf<TAboutBox>(M).size(), 1);
  }

  // A window comes up at its designed place, unless an open window sits
  // there: then it cascades, so that none hides another whole.
  void ChildWindowsCascadeOverOneAnother() {
    TProgram P;
    TMain_Fm& M = *P.Main_Fm;
    M.show();
    QList<QPoint> Seen;
    // Designed at the top left, all three.
    for (QAction* A : {M.Motion_Param, M.ConnectionType, M.Motion_Chart}) {
      A->trigger();
      Seen << M.Client()->activeSubWindow()->pos();
    }
    QCOMPARE(Seen.first(), QPoint(0, 0));
    QVERIFY2(Seen[1] != Seen[0] && Seen[2] != Seen[1] && Seen[2] != Seen[0],
             qPrintable(QString("%1,%2 %3,%4 %5,%6")
                            .arg(Seen[0].x())
                            .arg(Seen[0].y())
                            .arg(Seen[1].x())
                            .arg(Seen[1].y())
                            .arg(Seen[2].x())
                            .arg(Seen[2].y())));
    // The monitors and the traffic window share the frame without covering
    // one another.
    for (QAction* A : {M.Input_Data, M.Output_Data, M.Traffic}) A->trigger();
    const QRect Traffic = ChildrenOf<TTraffic_Fm>(M).first()->geometry();
    for (QMdiSubWindow* W : {static_cast<QMdiSubWindow*>(ChildrenOf<TInput_Data>(M).first()),
                             static_cast<QMdiSubWindow*>(ChildrenOf<TOutput_Data>(M).first())})
      QVERIFY(!W->geometry().intersects(Traffic));
    QVERIFY(M.Client()->viewport()->rect().contains(Traffic));
    // Alone, a window keeps its designed place.
    M.About->trigger();
    QCOMPARE(ChildrenOf<TAboutBox>(M).first()->pos(), QPoint(40, 21));
  }

  void ConnectionCommandClosesThePortEvenWithTheWindowOpen() {
    testsupport::TVirtualSerialPair Pair;
    TProgram P;
    TMain_Fm& M = *P.Main_Fm;
    M.ConnectionType->trigger();
    // The order matters: the connection command closes the port, so the port is opened only once
    // the window is there.
    P.OpenPort(Pair.EndA(), 100);
    QVERIFY(P.Module->SerialPortDriver1->GetActive());
    M.ConnectionType->trigger();
    // No wait here: the port has to be closed by the time trigger() returns, and the window count
    // below shows that no second window was needed for it.
    QVERIFY(!P.Module->SerialPortDriver1->GetActive());
    QCOMPARE(ChildrenOf<TConnectionType>(M).size(), 1);
  }

  // The shortcuts run their commands before the focused field sees the key.
  void ShortcutsWinOverTheFocusedField() {
    testsupport::TVirtualSerialPair Pair;
    TProgram P;
    TMain_Fm& M = *P.Main_Fm;
    int Saves = 0, Loads = 0;
    M.SetHandler(M.Save_Param, [&] { ++Saves; });
    M.SetHandler(M.Load_Param, [&] { ++Loads; });
    M.ConnectionType->trigger();
    QLineEdit* Field = ChildrenOf<TConnectionType>(M).first()->ComboBox1->lineEdit();
    Field->setFocus();
    // With the whole text selected, a Ctrl+X that reached the field would cut it and leave the
    // field empty.
    Field->selectAll();
    QTest::keyClick(Field, Qt::Key_S, Qt::ControlModifier);
    QTest::keyClick(Field, Qt::Key_L, Qt::ControlModifier);
    QCOMPARE(Saves, 1);
    QCOMPARE(Loads, 1);

    // Opened after the connection command, which would have closed it, so that Exit has an open
    // port to close.
    P.OpenPort(Pair.EndA(), 100);
    QTest::keyClick(Field, Qt::Key_X, Qt::ControlModifier);
    QCOMPARE(Field->text(), QString("--"));  // not cut
    QVERIFY(!M.isVisible());
    QVERIFY(!P.Module->SerialPortDriver1->GetActive());
  }

  void ErrorGuardShowsTheMessageAndGoesOn() {
    // ErrorText adds a full stop when the message ends in a letter or digit, Cyrillic letters
    // included, and leaves the other endings tried here and the empty message alone: "x.kvx"
    // becomes "x.kvx.", while "bounds!" and a trailing blank stay.
    struct TCase {
      const char* Message;
      const char* Shown;
    } Cases[] = {
        {"Out of bounds!", "Out of bounds!"},
        {"COM9: Serial port does not exists!", "COM9: Serial port does not exists!"},
        {"Unable to write to x.kvx", "Unable to write to x.kvx."},
        {"'abc' is not a valid integer value", "'abc' is not a valid integer value."},
        {"Ends in a point.", "Ends in a point."},
        {"Ends in a digit 7", "Ends in a digit 7."},
        {"Нет файла", "Нет файла."},
        {"Ends in a blank ", "Ends in a blank "},
        {"", ""},
    };
    for (const TCase& C : Cases)
      QCOMPARE(app::ErrorText(QString::fromUtf8(C.Message)), QString::fromUtf8(C.Shown));

    TProgram P;
    bool After = false;
    P.Main_Fm->SetHandler(P.Main_Fm->Load_Param, [&] {
      throw Exception("Out of bounds!");
      After = true;
    });
    // The exception leaves the handler but not trigger(): it is turned into a box, described here
    // as three parts joined by bars with the message in the middle. An exception that went on
    // would end the test instead.
    QCOMPARE(ErrorBoxOf([&] { P.Main_Fm->Load_Param->trigger(); }), QString("Tarnvik|Out of bounds!|error"));
    QVERIFY(!After);
    QVERIFY(P.Main_Fm->isVisible());
  }

  // The values come from the driver's background reads: the tick itself
  // never reads, so it never waits for the line.
  void StatusTickShowsPortVersionAndCounter() {
    testsupport::TSimulator Sim(false, {"--verbose"});
    TProgram P;
    TMain_Fm& M = *P.Main_Fm;
    QTRY_COMPARE_WITH_TIMEOUT(M.StatusText(0), QString("Нет связи"), TickBound);
    P.OpenPort(Sim.Port());
    const QString Bracketed = "[" + QString::fromStdString(Sim.Port()) + "]";
    QTRY_COMPARE_WITH_TIMEOUT(M.StatusText(0), Bracketed, TickBound);
    QTRY_COMPARE_WITH_TIMEOUT(M.StatusText(1), QString("ver. 1.2"), TickBound);
    // 40000 lies above 32767: a 16-bit register taken as signed would show it as -25536, so this
    // value proves that the counter is unsigned.
    for (int Count : {5, 6, 40000}) {
      Sim.WriteLine("set 224 " + std::to_string(Count));
      QTRY_COMPARE_WITH_TIMEOUT(M.StatusText(2), QString("Imp: %1").arg(Count), TickBound);
    }
    // A Modbus RTU request: slave F7 (247), function 03 (read holding registers), start address
    // 00FE (254), one register. The zero wait asks for a request that has already gone out.
    QVERIFY(Sim.WaitForLine("request F7 03 00 FE 00 01", 0ms));
    for (TPLCTagNumber* T : {P.Module->Version, P.Module->Impulse}) {
      // ioNone means that no synchronous read took place, and two or more good reads mean that the
      // background scan repeats.
      QCOMPARE(T->GetLastSyncReadStatus(), ioNone);
      QVERIFY(T->GetCommReadsOK() >= 2);
    }
    // Closed, nothing of the two is scanned any more.
    P.Module->SerialPortDriver1->SetActive(false);
    QTRY_VERIFY_WITH_TIMEOUT(!P.Module->Version->GetAutoRead() && !P.Module->Impulse->GetAutoRead(),
                             TickBound);
  }

  // A port name longer than the panel is elided inside its brackets; a short
  // one is shown whole.
  void PortPanelKeepsItsBrackets() {
    TProgram P;
    P.Main_Fm->show();
    auto* Panel = P.Main_Fm->findChild<TPortPanel*>("StatusPanel0");
    QVERIFY(Panel != nullptr);
    for (const QString Text :
         {"[COM3]", "Нет связи", "[/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A5069RR4-if00-port0]"}) {
      Panel->setText(Text);
      const QString Shown = Panel->ShownText();
      QVERIFY2(Panel->fontMetrics().horizontalAdvance(Shown) <= Panel->contentsRect().width(),
               qPrintable(Shown));
      // Fit depends on the font and panel width of the platform, so the test measures the text
      // instead of assuming which one gets elided.
      if (Panel->fontMetrics().horizontalAdvance(Text) <= Panel->contentsRect().width()) {
        QCOMPARE(Shown, Text);
        continue;
      }
      QVERIFY2(Shown.startsWith("[/dev/") && Shown.endsWith("port0]") && Shown.contains(QChar(0x2026)),
               qPrintable(Shown));
      QCOMPARE(Panel->text(), Text);
    }
  }

  // A silent controller greys version and counter, with the time of its last
  // answer as the reason; its first answer brings them back.
  void SilentControllerGreysVersionAndCounter() {
    testsupport::TSimulator Sim;
    TProgram P;
    TMain_Fm& M = *P.Main_Fm;
    P.OpenPort(Sim.Port());
    QTRY_COMPARE_WITH_TIMEOUT(M.StatusText(1), QString("ver. 1.2"), TickBound);
    auto* Version = M.findChild<QLabel*>("StatusPanel1");
    auto* Counter = M.findChild<QLabel*>("StatusPanel2");
    QVERIFY(Version->isEnabled() && Counter->isEnabled());
    QCOMPARE(Version->toolTip(), QString());

    Sim.WriteLine("mute on");
    QVERIFY(Sim.WaitForLine("answers muted", 10s));
    QTRY_VERIFY_WITH_TIMEOUT(!Version->isEnabled() && !Counter->isEnabled(), TickBound);
    // The time cannot be foreseen, so only its form is checked; the anchors rule out other text
    // around it.
    const QRegularExpression Tip("^Контроллер не отвечает\\. Последний ответ: \\d\\d:\\d\\d:\\d\\d$");
    for (QLabel* Panel : {Version, Counter}) {
      QVERIFY2(Tip.match(Panel->toolTip()).hasMatch(), qPrintable(Panel->toolTip()));
      QCOMPARE(Panel->accessibleDescription(), Panel->toolTip());
    }
    QCOMPARE(M.StatusText(1), QString("ver. 1.2"));

    Sim.WriteLine("mute off");
    QTRY_VERIFY_WITH_TIMEOUT(Version->isEnabled() && Counter->isEnabled(), TickBound);
    QCOMPARE(Counter->toolTip(), QString());
  }

  // A failure from before the port was reopened says nothing of the new
  // line: answered commands leave the panels as they are though the
  // background reads get no turn (here: are due only in a minute).
  void StaleSilenceIsForgottenOnReopen() {
    testsupport::TSimulator Sim;
    TProgram P;
    TMain_Fm& M = *P.Main_Fm;
    P.OpenPort(Sim.Port(), 300);
    auto* Version = M.findChild<QLabel*>("StatusPanel1");
    QTRY_COMPARE_WITH_TIMEOUT(M.StatusText(1), QString("ver. 1.2"), TickBound);
    Sim.WriteLine("mute on");
    QVERIFY(Sim.WaitForLine("answers muted", 10s));
    QTRY_VERIFY_WITH_TIMEOUT(!Version->isEnabled(), TickBound);
    P.Module->SerialPortDriver1->SetActive(false);
    // Reopening at once could fall between two ticks, so the test waits until a tick has shown the
    // port as closed.
    QTRY_COMPARE_WITH_TIMEOUT(M.StatusText(0), QString("Нет связи"), TickBound);
    // Set while the port is closed, so that after reopening a fresh good read cannot be what
    // ungreys the panels.
    for (TPLCTagNumber* T : {P.Module->Version, P.Module->Impulse}) T->SetRefreshTime(60000);
    Sim.WriteLine("mute off");
    QVERIFY(Sim.WaitForLine("answers on", 10s));

    P.OpenPort(Sim.Port(), 300);
    QTRY_VERIFY_WITH_TIMEOUT(Version->isEnabled(), TickBound);
    TPLCTagNumber* Vel = P.Module->MotionTag(motion::TRow::Vel, 1);
    // For well over the time after which silence greys them.
    for (int I = 0; I < 40; ++I) {
      // The values run from 800 to 839; each write must be answered (ioOk), or an enabled panel
      // would prove nothing.
      P.WriteTag(*Vel, 800 + I);
      QCOMPARE(Vel->GetLastSyncWriteStatus(), ioOk);
      QVERIFY2(Version->isEnabled(), qPrintable(QString("grey after %1 answered writes").arg(I + 1)));
    }
  }

  // A controller that falls silent leaves the last values; a closed port
  // says so in panel 0 and leaves panels 1 and 2.
  void SilenceAndClosingKeepTheLastValues() {
    testsupport::TVirtualSerialPair Pair;
    // Held by pointer so that the slave can be ended in mid-test while the pair, and with it the
    // open port, lives on.
    auto Slave = std::make_unique<testsupport::TPymodbusSlave>(Pair.EndB());
    TProgram P;
    TMain_Fm& M = *P.Main_Fm;
    P.OpenPort(Pair.EndA(), 300);
    QTRY_COMPARE_WITH_TIMEOUT(M.StatusText(2), QString("Imp: 1224"), TickBound);
    // Read in the same scan, but not always shown by the same tick.
    QTRY_COMPARE_WITH_TIMEOUT(M.StatusText(1), QString("ver. 1.2"), TickBound);

    Slave.reset();
    TPLCTagNumber* Version = P.Module->Version;
    const std::uint32_t Failed = Version->GetCommReadErrors();
    // Counting from the errors so far, two further failures show that reads go on failing, not
    // that a single one was lost as the slave ended.
    QTRY_VERIFY_WITH_TIMEOUT(Version->GetCommReadErrors() >= Failed + 2, TickBound);
    // Panel 0 tells whether the port is open, not whether anyone answers, so it keeps the port
    // name.
    QCOMPARE(M.StatusText(0), "[" + QString::fromStdString(Pair.EndA()) + "]");
    QCOMPARE(M.StatusText(1), QString("ver. 1.2"));
    QCOMPARE(M.StatusText(2), QString("Imp: 1224"));

    P.Module->SerialPortDriver1->SetActive(false);
    QTRY_COMPARE_WITH_TIMEOUT(M.StatusText(0), QString("Нет связи"), TickBound);
    QCOMPARE(M.StatusText(1), QString("ver. 1.2"));
    QCOMPARE(M.StatusText(2), QString("Imp: 1224"));
  }
};

int RunMainWindowTests(int argc, char** argv) {
  TMainWindowTest T;
  return RunTests(T, argc, argv);
}

#include "MainWindowTest.moc"
