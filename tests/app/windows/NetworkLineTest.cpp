// The program on a line behind a device server: the simulator behind
// Debian's ser2net, chosen by typing its network name in the connection
// window.

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QtTest>
#include <memory>

#include "app/commands/OpeningRead.h"
#include "app/model/MotionModel.h"
#include "app/widgets/NumberEdit.h"
#include "app/windows/ConnectionType.h"
#include "app/windows/Program_Fr.h"
#include "tests/app/windows/ProgramFixture.h"
#include "tests/support/Ser2net.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

// A connect and the read after it, or a reconnect's next try: ticks of a
// second and the port's time-out, with room for a loaded machine.
constexpr int LineBound = 20000;

// Types Name into the connection window and presses "Задать"; the window
// while it connects is checked, and the error box that came, if any, is
// answered (empty when none).
QString Choose(TProgram& P, const std::string& Name) {
  P.Main_Fm->ConnectionType->trigger();
  QPointer<TConnectionType> W = P.Main_Fm->findChild<TConnectionType*>();
  if (W == nullptr) return "no window";
  QLineEdit* Field = W->ComboBox1->lineEdit();
  Field->clear();
  QTest::keyClicks(Field, QString::fromStdString(Name));
  return ErrorBoxOf([&] {
    QTest::mouseClick(W->Button1, Qt::LeftButton);
    if (W.isNull() || !W->Connecting()) return;
    // The window turns while the connect is under way, and says so.
    if (W->Button1->isEnabled()) qWarning("Задать stays enabled while connecting");
    if (W->SearchState->text() != QString::fromStdString("Соединение с " + Name + "…"))
      qWarning("the state says %s", qPrintable(W->SearchState->text()));
    if (!QTest::qWaitFor([&] { return W.isNull() || !W->Connecting(); }, LineBound))
      qWarning("the connect did not end");
  });
}

}  // namespace

class TNetworkLineTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    if (!testsupport::TSer2net::Installed()) QFAIL("ser2net is not installed (scripts/setup installs it)");
  }

  // Through each accepter the window opens the port without holding the
  // program, the read after the opening fills the editor, and the editor's
  // "Задать" reaches the controller.
  void ChosenInTheWindowAndWrittenTo_data() {
    QTest::addColumn<bool>("ComPort");
    QTest::newRow("raw") << false;
    QTest::newRow("rfc2217") << true;
  }
  void ChosenInTheWindowAndWrittenTo() {
    QFETCH(bool, ComPort);
    testsupport::TSimulator Raw(false, {"--verbose", "--link", ""});
    testsupport::TSimulator Telnet(false, {"--verbose", "--link", ""});
    testsupport::TSer2net Server(Raw.Port(), Telnet.Port());
    testsupport::TSimulator& Sim = ComPort ? Telnet : Raw;
    const std::string Name = ComPort ? Server.ComPortName() : Server.RawName();
    TProgram P;
    const int Before = P.Main_Fm->OpeningRead()->Ended();
    QCOMPARE(Choose(P, Name), QString());
    QVERIFY(P.Main_Fm->findChild<TConnectionType*>() == nullptr);
    TDevicePortDriver* Port = P.Module->SerialPortDriver1;
    QVERIFY(Port->GetActive());
    QCOMPARE(Port->GetCOMPort(), Name);
    QVERIFY(QTest::qWaitFor([&] { return P.Main_Fm->OpeningRead()->Ended() > Before; }, LineBound));
    QVERIFY(P.WaitIdle());
    QTRY_COMPARE_WITH_TIMEOUT(P.Main_Fm->StatusText(0), "[" + QString::fromStdString(Name) + "]", LineBound);

    TProgram_Fr* E = P.OpenEditor();
    QLineEdit* Move1 = E->Field(motion::TRow::Move, 1);
    QVERIFY(!Move1->text().isEmpty());
    Move1->setFocus();
    Move1->selectAll();
    QTest::keyClicks(Move1, "4321");
    QCOMPARE(ErrorBoxOf([&] { QTest::mouseClick(E->Button[0], Qt::LeftButton); }), QString());
    QVERIFY(Sim.WaitForLine("request F7 06 00 20 10 E1", 10s));
  }

  // A connect that cannot go through says why, in the operator's words; the
  // window stays and the port stays closed.
  void NetworkOpenFailuresSayWhy_data() {
    QTest::addColumn<QString>("Kind");
    QTest::newRow("refused") << "refused";
    QTest::newRow("host unknown") << "unknown";
    QTest::newRow("no answer") << "silent";
    QTest::newRow("not a whole name") << "malformed";
  }
  void NetworkOpenFailuresSayWhy() {
    QFETCH(QString, Kind);
    testsupport::TMuteTcpServer Mute;
    std::string Name, Why;
    if (Kind == "refused") {
      Name = "tcp://127.0.0.1:" + std::to_string(testsupport::FreeTcpPort());
      Why =
          "Порт " + Name + " не открывается: соединение отвергнуто (на этом порту никто не ждёт соединений)";
    } else if (Kind == "unknown") {
      Name = "tcp://nosuch.invalid:4001";
      Why = "Порт " + Name + " не открывается: имя узла «nosuch.invalid» не найдено.";
    } else if (Kind == "silent") {
      Name = "rfc2217://127.0.0.1:" + std::to_string(Mute.Port());
      Why = "Порт " + Name + " не открывается: узел не ответил за 300 мс.";
    } else {
      Name = "tcp://127.0.0.1";
      Why = "«" + Name +
            "» — не сетевое имя порта: нужно tcp://УЗЕЛ:ПОРТ или rfc2217://УЗЕЛ:ПОРТ, порт от 1 до 65535.";
    }
    TProgram P;
    P.Module->SerialPortDriver1->SetTimeout(300);
    const QString Box = Choose(P, Name);
    QVERIFY2(Box == "Tarnvik|" + QString::fromStdString(Why) + "|error", qPrintable(Box));
    auto* W = P.Main_Fm->findChild<TConnectionType*>();
    QVERIFY(W != nullptr && W->isVisible());
    QVERIFY(W->Button1->isEnabled());
    QVERIFY(!P.Module->SerialPortDriver1->GetActive());
  }

  // ser2net stopped while the status bar polls: the port closes as for a
  // pulled adapter, and opens again by itself once a server is back on the
  // same address.
  void ServerStoppedAndBackReopens() {
    testsupport::TSimulator Raw(false, {"--verbose", "--link", ""});
    testsupport::TSimulator Telnet(false, {"--link", ""});
    auto Server = std::make_unique<testsupport::TSer2net>(Raw.Port(), Telnet.Port());
    const std::uint16_t RawPort = Server->Raw(), ComPort = Server->ComPort();
    const std::string Name = Server->RawName();
    TProgram P;
    TDevicePortDriver* Port = P.Module->SerialPortDriver1;
    QCOMPARE(Choose(P, Name), QString());
    QVERIFY(Port->GetActive());
    QTRY_COMPARE_WITH_TIMEOUT(P.Main_Fm->StatusText(1), QString("ver. 1.2"), LineBound);

    Server.reset();
    QTRY_VERIFY_WITH_TIMEOUT(!Port->GetActive(), LineBound);
    QTRY_COMPARE_WITH_TIMEOUT(P.Main_Fm->StatusText(0), QString("Нет связи"), LineBound);
    auto* Panel0 = P.Main_Fm->findChild<QLabel*>("StatusPanel0");
    QVERIFY(Panel0 != nullptr);
    QTRY_COMPARE_WITH_TIMEOUT(
        Panel0->toolTip(),
        QString("Соединение с сервером порта разорвано: порт откроется, когда сервер ответит"), LineBound);

    Raw.WriteLine("set 224 78");
    Server = std::make_unique<testsupport::TSer2net>(Raw.Port(), Telnet.Port(), RawPort, ComPort);
    QTRY_VERIFY_WITH_TIMEOUT(Port->GetActive(), LineBound);
    QCOMPARE(Port->GetCOMPort(), Name);
    QTRY_COMPARE_WITH_TIMEOUT(P.Main_Fm->StatusText(2), QString("Imp: 78"), LineBound);
    QCOMPARE(Panel0->toolTip(), QString());
  }
};

int RunNetworkLineTests(int argc, char** argv) {
  TNetworkLineTest T;
  return RunTests(T, argc, argv);
}

#include "NetworkLineTest.moc"
