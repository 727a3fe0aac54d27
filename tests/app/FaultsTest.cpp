#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <random>

#include "app/ConnectionType.h"
#include "app/Input_Data.h"
#include "app/Lamp.h"
#include "app/NumberEdit.h"
#include "app/ParamFile.h"
#include "app/Program_Fr.h"
#include "commport/SerialPortDriver.h"
#include "tags/PLCTagNumber.h"
#include "tests/app/ProgramFixture.h"
#include "tests/app/RemovableDevice.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

// Status ticks come once a second, the monitor's scan about as often; generous
// for a loaded machine.
constexpr int TickBound = 20000;
constexpr qint64 HugeSize = 100ll * 1024 * 1024;
const QColor Lime(0, 255, 0), Grey(128, 128, 128);

std::string Local(const QString& Path) { return QFile::encodeName(Path).toStdString(); }

// Opens the connection window, types Name and presses "Задать"; answers the
// error box it showed, or an empty text.
QString Select(TProgram& P, const std::string& Name) {
  P.Main_Fm->ConnectionType->trigger();
  TConnectionType* W = ChildrenOf<TConnectionType>(*P.Main_Fm).value(0);
  if (W == nullptr) return "no connection window";
  W->ComboBox1->setEditText(QString::fromStdString(Name));
  return ErrorBoxOf([&] { QTest::mouseClick(W->Button1, Qt::LeftButton); });
}

// Holds a port the way another program would, until released.
std::shared_ptr<void> HoldPort(const QString& How, const std::string& Port) {
  if (How == "exclusive descriptor") {
    const int Fd = ::open(Port.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (Fd < 0 || ::ioctl(Fd, TIOCEXCL) != 0) {
      qWarning("%s: %s", Port.c_str(), std::strerror(errno));
      return nullptr;
    }
    return std::shared_ptr<int>(new int(Fd), [](int* Held) {
      ::ioctl(*Held, TIOCNXCL);
      ::close(*Held);
      delete Held;
    });
  }
  try {
    return std::make_shared<testsupport::TChildProcess>(
        std::vector<std::string>{testsupport::Python(), "-c",
                                 "import fcntl, os, sys\n"
                                 "fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)\n"
                                 "fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)\n"
                                 "print('READY', flush=True)\n"
                                 "sys.stdin.read()\n",
                                 Port});
  } catch (const std::exception& E) {
    qWarning("%s", E.what());
    return nullptr;
  }
}

// The editor's fields as text, in row order.
QStringList Fields(TProgram_Fr& E) {
  QStringList Texts;
  for (int N = 1; N <= 4; ++N)
    for (int R = 0; R < 5; ++R) Texts << E.Row(N, R)->text();
  return Texts;
}

QList<double> Values(TDataModule1& DM) {
  QList<double> V;
  for (int I = 0; I < 4; ++I)
    for (TPLCTagNumber* T : {DM.Move[I], DM.Vel[I], DM.Acc[I], DM.Dcc[I], DM.Time[I]}) V << T->GetValue();
  V << DM.InfLoop->GetValue();
  return V;
}

// The program connected to the simulator, with the editor open, values in
// the tags and other values typed into the editor but not yet written.
struct TEditingSession {
  testsupport::TSimulator Sim{false, {"--verbose"}};
  TProgram P;
  TProgram_Fr* Editor = nullptr;

  bool SetUp() {
    if (!Select(P, Sim.Port()).isEmpty() || !P.Module->SerialPortDriver1->GetActive()) return false;
    P.Main_Fm->Motion_Param->trigger();
    Editor = ChildrenOf<TProgram_Fr>(*P.Main_Fm).value(0);
    if (Editor == nullptr) return false;
    TDataModule1& DM = *P.Module;
    for (int I = 0; I < 4; ++I) {
      for (TPLCTagNumber* T : {DM.Move[I], DM.Vel[I], DM.Acc[I], DM.Dcc[I], DM.Time[I]}) T->SetValue(7 + I);
      Editor->Row(I + 1, 0)->setText(QString::number(-40 - I));
      Editor->Row(I + 1, 1)->setText(QString::number(900 + I));
    }
    DM.InfLoop->SetValue(2);
    MovementType = 1;
    return true;
  }
};

}  // namespace

class TFaultsTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { MovementType = 0; }

  // The adapter pulled while the status tick and the inputs monitor poll it:
  // the port closes with the device's own error, the status bar says so, the
  // loop keeps turning, and the device opens again once it is back.
  void DeviceUnpluggedWhilePollingAndPluggedBack() {
    testsupport::TSimulator Sim;
    QTemporaryDir Dir;
    TRemovableDevice Device(Local(Dir.filePath("controller")), Sim.Port());
    QVERIFY(Device.Present());
    TProgram P;
    TMain_Fm& M = *P.Main_Fm;
    TSerialPortDriver* Port = P.Module->SerialPortDriver1;
    const QString Path = QString::fromStdString(Device.Path());
    // Inputs 3 and 4 only select a motion; they start nothing that would move the counter.
    Sim.WriteLine("set 224 77");
    Sim.WriteLine("in 3 on");
    QCOMPARE(Select(P, Device.Path()), QString());
    QVERIFY(Port->GetActive());
    M.Input_Data->trigger();
    TInput_Data* In = ChildrenOf<TInput_Data>(M).value(0);
    QVERIFY(In != nullptr);
    QTRY_COMPARE_WITH_TIMEOUT(M.StatusText(0), "[" + Path + "]", TickBound);
    QTRY_COMPARE_WITH_TIMEOUT(M.StatusText(2), QString("Imp: 77"), TickBound);
    QCOMPARE(M.StatusText(1), QString("ver. 1.2"));
    QTRY_COMPARE_WITH_TIMEOUT(In->Input3->Fill(), Lime, TickBound);

    auto* Status = M.findChild<QTimer*>("Timer1", Qt::FindDirectChildrenOnly);
    QVERIFY(Status != nullptr);
    QSignalSpy Ticks(Status, &QTimer::timeout);
    int Beats = 0;
    QTimer Beat;
    Beat.setInterval(10);
    connect(&Beat, &QTimer::timeout, [&] { ++Beats; });
    Beat.start();

    Device.Unplug();
    QTRY_VERIFY_WITH_TIMEOUT(!Port->GetActive(), TickBound);
    QCOMPARE(Port->GetLastOSErrorNumber(), EIO);
    QTRY_COMPARE_WITH_TIMEOUT(M.StatusText(0), QString("Нет связи"), TickBound);
    QCOMPARE(M.StatusText(1), QString("ver. 1.2"));
    QCOMPARE(M.StatusText(2), QString("Imp: 77"));
    // With the device gone no tick blocks: the loop turns many times between
    // ticks (a tick stuck on the line would let it turn about once).
    const qsizetype TicksGone = Ticks.size();
    const int BeatsGone = Beats;
    QTRY_VERIFY_WITH_TIMEOUT(Ticks.size() >= TicksGone + 3, TickBound);
    QVERIFY2(Beats - BeatsGone >= 30, qPrintable(QString("%1 beats").arg(Beats - BeatsGone)));
    QCOMPARE(M.StatusText(0), QString("Нет связи"));

    // While it is away its name is no port; the window stays for a later try.
    QCOMPARE(Select(P, Device.Path()), "Tarnvik|" + Path + ": Serial port does not exists!|error");
    QVERIFY(!Port->GetActive());
    QCOMPARE(ChildrenOf<TConnectionType>(M).size(), 1);

    QVERIFY(Device.PlugIn());
    Sim.WriteLine("set 224 78");
    Sim.WriteLine("in 3 off");
    Sim.WriteLine("in 4 on");
    QPointer<TConnectionType> W = ChildrenOf<TConnectionType>(M).value(0);
    QCOMPARE(ErrorBoxOf([&] { QTest::mouseClick(W->Button1, Qt::LeftButton); }), QString());
    QTRY_VERIFY(W.isNull());
    QVERIFY(Port->GetActive());
    QTRY_COMPARE_WITH_TIMEOUT(M.StatusText(0), "[" + Path + "]", TickBound);
    QTRY_COMPARE_WITH_TIMEOUT(M.StatusText(2), QString("Imp: 78"), TickBound);
    QCOMPARE(M.StatusText(1), QString("ver. 1.2"));
    QTRY_COMPARE_WITH_TIMEOUT(In->Input4->Fill(), Lime, TickBound);
    QTRY_COMPARE_WITH_TIMEOUT(In->Input3->Fill(), Grey, TickBound);
  }

  // A port another program holds does not open: no message, the window
  // closes, the status bar says so, and the values typed into the editor
  // are still there to write once the port is free.
  void BusyPortKeepsTheEditedValues_data() {
    QTest::addColumn<QString>("How");
    QTest::newRow("exclusive descriptor") << "exclusive descriptor";
    QTest::newRow("another program's lock") << "lock";
  }
  void BusyPortKeepsTheEditedValues() {
    QFETCH(QString, How);
    TEditingSession S;
    QVERIFY(S.SetUp());
    TDataModule1& DM = *S.P.Module;
    TSerialPortDriver* Port = DM.SerialPortDriver1;
    const QStringList Typed = Fields(*S.Editor);
    const QList<double> Held = Values(DM);

    // The connection command closes our port; then the other program takes it.
    S.P.Main_Fm->ConnectionType->trigger();
    QVERIFY(!Port->GetActive());
    std::shared_ptr<void> Holder = HoldPort(How, S.Sim.Port());
    QVERIFY(Holder != nullptr);
    QCOMPARE(Select(S.P, S.Sim.Port()), QString());
    QTRY_COMPARE(ChildrenOf<TConnectionType>(*S.P.Main_Fm).size(), 0);
    QVERIFY(!Port->GetActive());
    QCOMPARE(Port->GetLastOSErrorNumber(), EBUSY);
    QTRY_COMPARE_WITH_TIMEOUT(S.P.Main_Fm->StatusText(0), QString("Нет связи"), TickBound);
    QCOMPARE(Port->GetCOMPort(), S.Sim.Port());
    QCOMPARE(Fields(*S.Editor), Typed);
    QCOMPARE(Values(DM), Held);

    Holder.reset();
    QCOMPARE(Select(S.P, S.Sim.Port()), QString());
    QVERIFY(Port->GetActive());
    QTRY_COMPARE_WITH_TIMEOUT(S.P.Main_Fm->StatusText(1), QString("ver. 1.2"), TickBound);
    QCOMPARE(Fields(*S.Editor), Typed);
    QTest::mouseClick(S.Editor->Button[0], Qt::LeftButton);
    DM.Move[0]->SetValue(0);
    DM.Move[0]->Read();
    QCOMPARE(DM.Move[0]->GetValue(), -40.0);
  }
};

int RunFaultsTests(int argc, char** argv) {
  TFaultsTest T;
  return RunTests(T, argc, argv);
}

#include "FaultsTest.moc"
