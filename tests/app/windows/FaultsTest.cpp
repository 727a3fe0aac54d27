#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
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

#include "app/commands/OpeningRead.h"
#include "app/commands/ParamFile.h"
#include "app/widgets/Lamp.h"
#include "app/widgets/NumberEdit.h"
#include "app/windows/ConnectionType.h"
#include "app/windows/Input_Data.h"
#include "app/windows/Program_Fr.h"
#include "commport/SerialPortDriver.h"
#include "tags/PLCTagNumber.h"
#include "tests/app/windows/ProgramFixture.h"
#include "tests/app/windows/RemovableDevice.h"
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
  // "Задать" would wait for the close of the port to go through.
  if (!QTest::qWaitFor([&] { return !P.Module->SerialPortDriver1->Closing(); }, 20000))
    return "the port did not close";
  W->ComboBox1->setEditText(QString::fromStdString(Name));
  const int Reads = P.Main_Fm->OpeningRead()->Ended();
  const QString Said = ErrorBoxOf([&] { QTest::mouseClick(W->Button1, Qt::LeftButton); });
  // Once open, the program reads what the controller holds.
  if (P.Module->SerialPortDriver1->GetActive() &&
      !QTest::qWaitFor([&] { return P.Main_Fm->OpeningRead()->Ended() > Reads; }, 20000))
    return "no read after the opening";
  P.WaitIdle();
  return Said;
}

QByteArray Content(const QString& Path) {
  QFile F(Path);
  return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray("<unreadable>");
}

bool Put(const QString& Path, const QByteArray& Text) {
  QFile F(Path);
  return F.open(QIODevice::WriteOnly | QIODevice::Truncate) && F.write(Text) == Text.size();
}

// A file of Size bytes that takes no room on disk: a few bytes, then a hole.
bool PutHuge(const QString& Path) {
  QFile F(Path);
  return F.open(QIODevice::WriteOnly | QIODevice::Truncate) && F.write("[Settings]\nType=5\n") > 0 &&
         F.resize(HugeSize);
}

// Bytes no editor wrote, NULs included.
QByteArray Garbage() {
  std::mt19937 Random(20261215);
  QByteArray Bytes(64 * 1024, '\0');
  for (char& B : Bytes) B = static_cast<char>(Random() & 0xFF);
  return Bytes;
}

// Requests that change the controller, as the simulator logs them; a read
// answered after them makes sure every earlier request is logged.
int ControllerWrites(testsupport::TSimulator& Sim, TDataModule1& DM) {
  DM.Output->Read();
  if (!Sim.WaitForLine("request F7 01 00 01 00 01", 10s)) return -1;
  const std::vector<std::string> Lines = Sim.Lines();
  return static_cast<int>(std::count_if(Lines.begin(), Lines.end(), [](const std::string& L) {
    for (const char* F : {"request F7 05", "request F7 06", "request F7 0F", "request F7 10"})
      if (L.find(F) != std::string::npos) return true;
    return false;
  }));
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
  for (int N = 1; N <= motion::MotionCount; ++N)
    for (const motion::TRowInfo& R : motion::Rows()) Texts << E.Field(R.Row, N)->text();
  return Texts;
}

QList<double> Values(TDataModule1& DM) {
  QList<double> V;
  for (TPLCTagNumber* T : DM.ProgramTags()) V << T->GetValue();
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
    // The editor writes back the mode it was opened with.
    if (Editor == nullptr || !P.WaitIdle()) return false;
    TDataModule1& DM = *P.Module;
    for (int I = 0; I < motion::MotionCount; ++I) {
      for (const motion::TRowInfo& R : motion::Rows()) DM.MotionTag(R.Row, I + 1)->SetValue(7 + I);
      Editor->Field(motion::TRow::Move, I + 1)->setText(QString::number(-40 - I));
      Editor->Field(motion::TRow::Vel, I + 1)->setText(QString::number(900 + I));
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
    QTRY_COMPARE_WITH_TIMEOUT(M.StatusText(1), QString("ver. 1.2"), TickBound);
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
    QTRY_COMPARE_WITH_TIMEOUT(M.StatusText(1), QString("ver. 1.2"), TickBound);
    QTRY_COMPARE_WITH_TIMEOUT(In->Input4->Fill(), Lime, TickBound);
    QTRY_COMPARE_WITH_TIMEOUT(In->Input3->Fill(), Grey, TickBound);
  }

  // The adapter pulled while the port is open and plugged back: meanwhile
  // panel 0 says why there is no connection; once it is back the port opens
  // by itself under the same name, and status bar and monitor resume.
  void UnpluggedAdapterReopensWhenBack() {
    testsupport::TSimulator Sim;
    QTemporaryDir Dir;
    TRemovableDevice Device(Local(Dir.filePath("controller")), Sim.Port());
    QVERIFY(Device.Present());
    TProgram P;
    TMain_Fm& M = *P.Main_Fm;
    TSerialPortDriver* Port = P.Module->SerialPortDriver1;
    auto* Panel0 = M.findChild<QLabel*>("StatusPanel0");
    QVERIFY(Panel0 != nullptr);
    const QString Path = QString::fromStdString(Device.Path());
    QCOMPARE(Select(P, Device.Path()), QString());
    M.Input_Data->trigger();
    TInput_Data* In = ChildrenOf<TInput_Data>(M).value(0);
    QVERIFY(In != nullptr);
    QTRY_COMPARE_WITH_TIMEOUT(M.StatusText(0), "[" + Path + "]", TickBound);

    Device.Unplug();
    QTRY_VERIFY_WITH_TIMEOUT(!Port->GetActive(), TickBound);
    QTRY_COMPARE_WITH_TIMEOUT(Panel0->toolTip(),
                              QString("Адаптер отключён: порт откроется, когда он вернётся"), TickBound);
    QCOMPARE(M.StatusText(0), QString("Нет связи"));

    Sim.WriteLine("set 224 78");
    Sim.WriteLine("in 4 on");
    QVERIFY(Device.PlugIn());
    QTRY_VERIFY_WITH_TIMEOUT(Port->GetActive(), TickBound);
    QCOMPARE(Port->GetCOMPort(), Device.Path());
    QTRY_COMPARE_WITH_TIMEOUT(M.StatusText(0), "[" + Path + "]", TickBound);
    QTRY_COMPARE_WITH_TIMEOUT(M.StatusText(2), QString("Imp: 78"), TickBound);
    QCOMPARE(Panel0->toolTip(), QString());
    QTRY_COMPARE_WITH_TIMEOUT(In->Input4->Fill(), Lime, TickBound);
  }

  // The adapter pulled within the first second after the port opened, before
  // any status tick: the loss is followed all the same, and the port opens
  // again once the adapter is back. The device module comes after the
  // frame's loop has run, so only the opening itself can have made the
  // program listen to the port; the inputs monitor reads from the opening
  // on, so the loss is found at once.
  void AdapterPulledRightAfterTheOpeningReopensWhenBack_data() {
    QTest::addColumn<int>("AfterMs");
    QTest::newRow("100 ms") << 100;
    QTest::newRow("300 ms") << 300;
    QTest::newRow("700 ms") << 700;
  }
  void AdapterPulledRightAfterTheOpeningReopensWhenBack() {
    QFETCH(int, AfterMs);
    testsupport::TSimulator Sim;
    QTemporaryDir Dir;
    TRemovableDevice Device(Local(Dir.filePath("controller")), Sim.Port());
    QVERIFY(Device.Present());
    auto Frame = std::make_unique<TMain_Fm>();
    TMain_Fm& M = *Frame;
    M.show();
    QVERIFY(QTest::qWaitForWindowExposed(&M));
    auto Module = std::make_unique<TDataModule1>();
    const auto Down = qScopeGuard([&] {
      M.DestroyChildWindows();
      Module.reset();
      Frame.reset();
    });
    TSerialPortDriver* Port = Module->SerialPortDriver1;
    M.Input_Data->trigger();
    M.ConnectionType->trigger();
    TConnectionType* W = ChildrenOf<TConnectionType>(M).value(0);
    QVERIFY(W != nullptr);
    W->ComboBox1->setEditText(QString::fromStdString(Device.Path()));
    QTest::mouseClick(W->Button1, Qt::LeftButton);
    QVERIFY(Port->GetActive());
    QTimer::singleShot(AfterMs, [&] { Device.Unplug(); });
    QTRY_VERIFY_WITH_TIMEOUT(!Device.Present() && !Port->GetActive(), TickBound);

    Sim.WriteLine("set 224 78");
    QVERIFY(Device.PlugIn());
    QTRY_VERIFY_WITH_TIMEOUT(Port->GetActive(), TickBound);
    QCOMPARE(Port->GetCOMPort(), Device.Path());
    QTRY_COMPARE_WITH_TIMEOUT(M.StatusText(2), QString("Imp: 78"), TickBound);
  }

  // A port another program holds does not open: the message names the
  // holder, the window stays, the status bar says so, and the values typed into the editor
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

    // The connection command closes our port (the device once the exchange
    // on the line has ended); then the other program takes it.
    S.P.Main_Fm->ConnectionType->trigger();
    QVERIFY(!Port->GetActive());
    QTRY_VERIFY(!Port->Closing());
    std::shared_ptr<void> Holder = HoldPort(How, S.Sim.Port());
    QVERIFY(Holder != nullptr);
    // The holder named is this process, or the child that took the lock.
    auto* Child = How == "lock" ? static_cast<testsupport::TChildProcess*>(Holder.get()) : nullptr;
    const std::string Who = Child != nullptr ? "python3, PID " + std::to_string(Child->Pid())
                                             : "test_windows, PID " + std::to_string(::getpid());
    QCOMPARE(Select(S.P, S.Sim.Port()),
             QString::fromStdString("Tarnvik|Порт " + S.Sim.Port() + " занят другой программой (" + Who +
                                    ")|error"));
    QCOMPARE(ChildrenOf<TConnectionType>(*S.P.Main_Fm).size(), 1);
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
    QVERIFY(S.P.WaitIdle());
    DM.MotionTag(motion::TRow::Move, 1)->SetValue(0);
    DM.MotionTag(motion::TRow::Move, 1)->Read();
    QCOMPARE(DM.MotionTag(motion::TRow::Move, 1)->GetValue(), -40.0);
  }

  // Files that cannot be a parameter set are refused with the reason before
  // anything changes: the port stays open, tags, editor and controller keep
  // their values; a good file loads afterwards.
  void UnreadableFilesLoadNothing_data() {
    QTest::addColumn<QString>("Kind");
    QTest::addColumn<QString>("Reason");
    QTest::newRow("binary garbage") << "garbage"
                                    << "это не текстовый файл";
    QTest::newRow("100 MB") << "huge"
                            << "файл слишком велик";
    QTest::newRow("directory") << "directory"
                               << "это папка, а не файл";
    QTest::newRow("no read permission") << "locked"
                                        << "нет доступа";
    // Only a file named on the command line can be missing.
    QTest::newRow("missing") << "missing"
                             << "файла нет";
  }
  void UnreadableFilesLoadNothing() {
    QFETCH(QString, Kind);
    QFETCH(QString, Reason);
    if (Kind == "locked" && ::geteuid() == 0) QSKIP("permissions do not bind root");
    QTemporaryDir Dir;
    const QString File = Dir.filePath(Kind + ".kvx");
    if (Kind == "garbage") QVERIFY(Put(File, Garbage()));
    if (Kind == "huge") QVERIFY(PutHuge(File));
    if (Kind == "directory") QVERIFY(QDir(Dir.path()).mkdir(Kind + ".kvx"));
    if (Kind == "locked") {
      QVERIFY(Put(File, "[Settings]\nPort=\nType=0\n"));
      QVERIFY(QFile::setPermissions(File, QFile::WriteOwner));
    }

    TEditingSession S;
    QVERIFY(S.SetUp());
    TDataModule1& DM = *S.P.Module;
    TMain_Fm& M = *S.P.Main_Fm;
    const QStringList Typed = Fields(*S.Editor);
    const QList<double> Held = Values(DM);
    const int Writes = ControllerWrites(S.Sim, DM);
    QVERIFY(Writes >= 0);

    M.ParamFile->Choose = [&](QFileDialog&) { return File; };
    S.Editor->Field(motion::TRow::Move, 1)->setFocus();
    QCOMPARE(ErrorBoxOf([&] {
               QTest::keyClick(S.Editor->Field(motion::TRow::Move, 1), Qt::Key_L, Qt::ControlModifier);
             }),
             "Tarnvik|Не удалось прочитать файл «" + File + "»: " + Reason + ".|error");
    QVERIFY(M.isVisible());
    QVERIFY(DM.SerialPortDriver1->GetActive());
    QCOMPARE(DM.SerialPortDriver1->GetCOMPort(), S.Sim.Port());
    QCOMPARE(MovementType, 1);
    QCOMPARE(Values(DM), Held);
    QCOMPARE(Fields(*S.Editor), Typed);
    QCOMPARE(ControllerWrites(S.Sim, DM), Writes);

    const QString Good = Dir.filePath("good.kvx");
    QVERIFY(Put(Good, "[Settings]\nPort=\nType=0\n[Program]\nMove_1=-5\nMotionType=1\n"));
    M.ParamFile->Choose = [&](QFileDialog&) { return Good; };
    QCOMPARE(ErrorBoxOf([&] { M.Load_Param->trigger(); }), QString());
    QVERIFY(!DM.SerialPortDriver1->GetActive());
    QCOMPARE(MovementType, 0);
    QCOMPARE(DM.MotionTag(motion::TRow::Move, 1)->GetValue(), -5.0);
    QCOMPARE(DM.MotionTag(motion::TRow::Vel, 1)->GetValue(), 0.0);
    QCOMPARE(DM.InfLoop->GetValue(), 1.0);
  }

  // A save that cannot replace its target says so and leaves the old file
  // (or folder) as it was, with no leftovers beside it.
  void FailedSavesKeepTheOldFile_data() {
    QTest::addColumn<QString>("Kind");
    QTest::addColumn<QString>("Target");  // relative to the temporary folder
    QTest::newRow("onto a directory") << "directory"
                                      << "folder.kvx";
    QTest::newRow("into a read-only directory") << "read-only"
                                                << "locked/old.kvx";
    QTest::newRow("into a missing directory") << "missing"
                                              << "gone/new.kvx";
    QTest::newRow("onto a 100 MB file") << "huge"
                                        << "huge.kvx";
  }
  void FailedSavesKeepTheOldFile() {
    QFETCH(QString, Kind);
    QFETCH(QString, Target);
    QTemporaryDir Dir;
    const QString File = Dir.filePath(Target);
    const QByteArray Old = "; kept\n[Settings]\nType=5\n";
    if (Kind == "directory") QVERIFY(QDir(Dir.path()).mkdir(Target));
    // Writable again at the end, so that the folder can be removed.
    const auto Unlock = qScopeGuard([&] {
      QFile::setPermissions(Dir.filePath("locked"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    });
    if (Kind == "read-only") {
      QVERIFY(QDir(Dir.path()).mkdir("locked"));
      QVERIFY(Put(File, Old));
      QVERIFY(QFile::setPermissions(Dir.filePath("locked"), QFile::ReadOwner | QFile::ExeOwner));
    }
    if (Kind == "huge") QVERIFY(PutHuge(File));
    const auto Listing = [&] {
      QStringList All;
      QDirIterator It(Dir.path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
      while (It.hasNext()) All << It.next();
      All.sort();
      return All;
    };
    const QStringList Before = Listing();

    TProgram P;
    P.Module->MotionTag(motion::TRow::Move, 1)->SetValue(123);
    P.Main_Fm->ParamFile->Choose = [&](QFileDialog&) { return File; };
    QCOMPARE(ErrorBoxOf([&] { QTest::keyClick(P.Main_Fm.get(), Qt::Key_S, Qt::ControlModifier); }),
             "Tarnvik|Unable to write to " + File + ".|error");
    QVERIFY(P.Main_Fm->isVisible());
    QCOMPARE(Listing(), Before);
    if (Kind == "read-only") QCOMPARE(Content(File), Old);
    if (Kind == "directory") QVERIFY(QFileInfo(File).isDir());
    if (Kind == "huge") {
      QCOMPARE(QFileInfo(File).size(), HugeSize);
      QFile F(File);
      QVERIFY(F.open(QIODevice::ReadOnly));
      QCOMPARE(F.read(18), QByteArray("[Settings]\nType=5\n"));
    }

    // The same values save once the place is writable.
    const QString Good = Dir.filePath("good.kvx");
    P.Main_Fm->ParamFile->Choose = [&](QFileDialog&) { return Good; };
    QCOMPARE(ErrorBoxOf([&] { P.Main_Fm->Save_Param->trigger(); }), QString());
    QVERIFY(Content(Good).contains("\nMove_1=123\n"));
  }
};

int RunFaultsTests(int argc, char** argv) {
  TFaultsTest T;
  return RunTests(T, argc, argv);
}

#include "FaultsTest.moc"
