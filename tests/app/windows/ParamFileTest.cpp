/*
 * Tests saving and loading of the program's parameter files, a text format with a [Settings] and a
 * [Program] section. Some tests call SaveParamFile and LoadParamFile directly, others go through
 * the main window's ParamFile command with its Choose hook answering a path, and the last one
 * drives the real file dialogs. They compare whole file contents, the port driver's settings, the
 * tags and MovementType, a global that outlives each TProgram and so has to be reset between
 * tests. Pseudo-terminals stand in for serial ports, so a load has an existing port name to set
 * and an open port to close.
 */
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <clocale>
#include <cstdlib>

#include "app/commands/ParamFile.h"
#include "app/widgets/NumberEdit.h"
#include "app/windows/ConnectionType.h"
#include "app/windows/Program_Fr.h"
#include "commport/SerialPortDriver.h"
#include "tags/PLCTagNumber.h"
#include "tests/app/windows/ProgramFixture.h"
#include "tests/support/TestSupport.h"

namespace {

// A pseudo-terminal whose slave the port accepts as a serial port name.
class TPty {
 public:
  // O_NOCTTY keeps the terminal from becoming the test process's controlling terminal, and
  // O_CLOEXEC keeps child programs from inheriting the master.
  TPty() : FMaster(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    // The slave can be opened only after grantpt and unlockpt have both succeeded. The string
    // copies the name at once, because ptsname answers a static buffer that the next call
    // overwrites, and one test holds two of these objects.
    if (FMaster >= 0 && ::grantpt(FMaster) == 0 && ::unlockpt(FMaster) == 0) FSlave = ::ptsname(FMaster);
  }
  // Closing the master hangs up the slave, so the object has to live for as long as a test needs
  // the port name to exist.
  ~TPty() {
    if (FMaster >= 0) ::close(FMaster);
  }
  const std::string& Slave() const { return FSlave; }

 private:
  // Negative when the open failed; the destructor then closes nothing.
  int FMaster;
  // Stays empty when any step of the setup failed.
  std::string FSlave;
};

// The marker tells a file that cannot be opened from an empty one, which gives an empty array, and
// it shows up in the message of a failed comparison.
QByteArray Content(const QString& Path) {
  QFile F(Path);
  return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray("<missing>");
}

// Writes the bytes exactly as given, with no line-end conversion, and replaces what the file held.
// The file is flushed and closed when F goes out of scope, so the caller can load it straight
// away. A failed QVERIFY marks the test as failed but returns from this helper alone.
void Put(const QString& Path, const QByteArray& Text) {
  QFile F(Path);
  QVERIFY(F.open(QIODevice::WriteOnly | QIODevice::Truncate));
  F.write(Text);
}

// The "Program" keys in file order, with their tags, as the model has them.
QList<QPair<QByteArray, TPLCTagNumber*>> ProgramTags(TDataModule1& DM) {
  QList<QPair<QByteArray, TPLCTagNumber*>> Keys;
  // Names and tags are paired by index, so motion::Values() and ProgramTags() must keep the same
  // order. The tests that build a whole expected file lean on that order as well.
  for (std::size_t I = 0; I < motion::ValueCount; ++I)
    Keys.append({QByteArray::fromStdString(motion::Values()[I].FileKey()), DM.ProgramTags()[I]});
  return Keys;
}

// SaveParamFile and LoadParamFile take a byte string, so the path goes over in the encoding Qt
// uses for file names.
std::string Local(const QString& Path) { return QFile::encodeName(Path).toStdString(); }

// Runs Action; Handle gets the file dialog it brings up, then the dialog is
// accepted (or rejected when Handle answers false). Answers ErrorBoxOf(Action).
QString WithDialog(const std::function<bool(QFileDialog&)>& Handle, const std::function<void()>& Action) {
  // Action blocks inside the modal dialog's own event loop, so the dialog has to be answered from
  // there: a timer started beforehand looks every 10 ms for an active modal file dialog. Other
  // modal windows fail the cast and are passed over, and the watch goes on.
  QTimer Watch;
  Watch.setInterval(10);
  QObject::connect(&Watch, &QTimer::timeout, [&] {
    if (auto* D = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
      // Stopped before Handle runs, so one call answers one dialog and a later tick cannot answer
      // it again.
      Watch.stop();
      // QFileDialog's own accept (protected there) reads the name box.
      QDialog* Box = D;
      if (Handle(*D))
        Box->accept();
      else
        Box->reject();
    }
  });
  Watch.start();
  return ErrorBoxOf(Action);
}

}  // namespace

// Each test slot builds its own TProgram and temporary directory. QtTest runs a slot with a
// matching _data slot once per row of its table.
class TParamFileTest : public QObject {
  Q_OBJECT

 private slots:
  // QtTest calls this before each test and each data row. Without it the movement type one load
  // leaves would be the starting value of the next test, and the rows that expect 0 after a
  // stopped load would depend on the order of the tests.
  void init() { MovementType = 0; }

  void SavesRightAfterStart() {
    TProgram P;
    QTemporaryDir Dir;
    SaveParamFile(Local(Dir.filePath("a.kvx")));
    // The port's times are the device map's.
    QByteArray Expected = "[Settings]\nPort=\nType=0\nTimeout=2000\nWriteReadDelay=100\n[Program]\n";
    // The whole file is compared, so a missing, extra or misplaced key fails the test. PulsesPerMm
    // is not set here, and a new file then has no line for it.
    for (const auto& [Key, Tag] : ProgramTags(*P.Module)) Expected += Key + "=0\n";
    QCOMPARE(Content(Dir.filePath("a.kvx")), Expected);
  }

  void RoundTripsEveryValue_data() {
    QTest::addColumn<QByteArray>("Locale");
    QTest::addColumn<QByteArray>("Separator");
    QTest::newRow("point") << QByteArray("C") << QByteArray(".");
    QTest::newRow("comma") << QByteArray("ru_RU.UTF-8") << QByteArray(",");
  }
  void RoundTripsEveryValue() {
    QFETCH(QByteArray, Locale);
    QFETCH(QByteArray, Separator);
    // Lives to the end of the test, so saving and loading both run under the row's separator.
    TNumericLocale Numbers(Locale.constData());
    if (!Numbers.Ok) QFAIL("locale " + Locale + " is missing: scripts/setup generates it");
    TProgram P;
    TPty Pty;
    QTemporaryDir Dir;
    const QString File = Dir.filePath("set.kvx");
    TSerialPortDriver* Port = P.Module->SerialPortDriver1;
    Port->SetCOMPort(Pty.Slave());
    Port->SetTimeout(750);
    Port->SetWriteReadDelay(0);
    MovementType = 1;
    QList<double> Values;
    int I = 0;
    // Each tag gets a different value, so two swapped keys would be noticed. Move_1 comes first
    // with I = 0 and gets -250; Vel_1 is next with I = 1 and gets 12.5 + 1 = 13.5, which the file
    // must show as 13.5 or 13,5 by locale.
    for (const auto& [Key, Tag] : ProgramTags(*P.Module)) {
      // Travel is a signed whole number; the others keep fractions.
      Tag->SetValue(Key.startsWith("Move") ? -250 - I : 12.5 + I);
      // Read back from the tag rather than taken from the expression, so the load is compared with
      // what the tag really held when it was saved.
      Values << Tag->GetValue();
      ++I;
    }
    SaveParamFile(Local(File));
    QVERIFY(Content(File).contains("\nVel_1=13" + Separator + "5\n"));
    QVERIFY(Content(File).contains("\nMove_1=-250\n"));
    QVERIFY(Content(File).contains("\nType=1\nTimeout=750\nWriteReadDelay=0\n"));

    // Everything saved is now overwritten: the mode, the tags, and the port with another name and
    // a time-out of 100. What the checks find after the load can therefore come from the file
    // alone. The port is also open, which lets the test see that the load closes it.
    MovementType = 0;
    for (const auto& [Key, Tag] : ProgramTags(*P.Module)) Tag->SetValue(0);
    TPty Other;
    P.OpenPort(Other.Slave(), 100);
    LoadParamFile(Local(File));
    QCOMPARE(Port->GetCOMPort(), Pty.Slave());
    QCOMPARE(Port->GetTimeout(), 750);
    QCOMPARE(Port->GetWriteReadDelay(), 0);
    QVERIFY(!Port->GetActive());
    QCOMPARE(MovementType, 1);
    I = 0;
    for (const auto& [Key, Tag] : ProgramTags(*P.Module)) QCOMPARE(Tag->GetValue(), Values[I++]);
  }

  // A network name is kept as typed, with the times, and shown so in the
  // connection window after a load; a file without the times gives the
  // device map's.
  void NetworkNameRoundTrips() {
    TProgram P;
    QTemporaryDir Dir;
    const QString File = Dir.filePath("net.kvx");
    // An IPv6 address brings square brackets and colons into the value; they must come through
    // unchanged although brackets also mark the file's sections.
    const std::string Name = "rfc2217://[::1]:4002";
    TSerialPortDriver* Port = P.Module->SerialPortDriver1;
    Port->SetCOMPort(Name);
    Port->SetTimeout(1500);
    Port->SetWriteReadDelay(0);
    SaveParamFile(Local(File));
    QVERIFY(Content(File).startsWith(
        "[Settings]\nPort=rfc2217://[::1]:4002\nType=0\nTimeout=1500\nWriteReadDelay=0\n"));
    // Cleared so that the name and the time-out checked below must come from the file.
    Port->SetCOMPort("");
    Port->SetTimeout(100);
    LoadParamFile(Local(File));
    QCOMPARE(Port->GetCOMPort(), Name);
    QCOMPARE(Port->GetTimeout(), 1500);
    QCOMPARE(Port->GetWriteReadDelay(), 0);
    P.Main_Fm->ConnectionType->trigger();
    auto* W = P.Main_Fm->findChild<TConnectionType*>();
    QVERIFY(W != nullptr);
    QCOMPARE(W->ComboBox1->currentText(), QString::fromStdString(Name));
    W->close();

    // The load before left 1500 and 0 in the driver. This file names no times, so 2000 and 100
    // show that they are set anew and not carried over.
    Put(File, "[Settings]\nPort=tcp://plc.example:4001\nType=1\n");
    LoadParamFile(Local(File));
    QCOMPARE(Port->GetCOMPort(), "tcp://plc.example:4001");
    QCOMPARE(Port->GetTimeout(), 2000);
    QCOMPARE(Port->GetWriteReadDelay(), 100);
  }

  // The port's times are read last: a bad one stops the load with the
  // program in and the device map's value for it; a load stopped before them
  // leaves the port's, and a file without them gives the device map's.
  void LoadClosesThePortAndStopsAtTheFirstError_data() {
    QTest::addColumn<QByteArray>("Text");
    QTest::addColumn<QString>("Error");  // %1 the file
    QTest::addColumn<int>("Type");
    QTest::addColumn<int>("Loaded");   // Program keys that took the file's value
    QTest::addColumn<double>("Rest");  // the other keys' values after the load
    QTest::addColumn<int>("Timeout");
    QTest::addColumn<int>("Delay");
    // The values 1 to 5 follow the key order, so key number I, counted from 0, is expected to hold
    // I + 1.
    const QByteArray Motion1 = "[Program]\nMove_1=1\nVel_1=2\nAcc_1=3\nDcc_1=4\nTime_1=5\n";
    const QString Times = "В файле «%1» ";
    // Type and the five keys of motion 1 are in before "abc" stops the load. Vel_2=9 comes after
    // it and is not taken, so that tag keeps its 7.
    QTest::newRow("bad number") << "[Settings]\nPort=\nType=1\n" + Motion1 + "Move_2=abc\nVel_2=9\n"
                                << "'abc' is not a valid floating point value." << 1 << 5 << 7.0 << 100 << 56;
    QTest::newRow("empty number") << "[Settings]\nPort=\nType=1\n" + Motion1 + "Move_2=\n"
                                  << "'' is not a valid floating point value." << 1 << 5 << 7.0 << 100 << 56;
    QTest::newRow("bad type") << "[Settings]\nPort=\nType=1.5\n" + Motion1
                              << "'1.5' is not a valid integer value." << 0 << 0 << 7.0 << 100 << 56;
    // The file says Type=1, yet 0 is expected: the port name is applied before the type, and its
    // error stops the load there.
    QTest::newRow("bad port") << "[Settings]\nPort=nosuch\nType=1\n" + Motion1
                              << "nosuch: Serial port does not exists!" << 0 << 0 << 7.0 << 100 << 56;
    QTest::newRow("network name without its port")
        << "[Settings]\nPort=tcp://plc.example\nType=1\n" + Motion1
        << "tcp://plc.example: no port after the host." << 0 << 0 << 7.0 << 100 << 56;
    // A missing Port key counts as COM1, which does not exist here, while an empty "Port=" in the
    // other rows is accepted as no port.
    QTest::newRow("no settings: COM1")
        << Motion1 << "COM1: Serial port does not exists!" << 0 << 0 << 7.0 << 100 << 56;
    // Absent program keys set their tags to 0 instead of leaving them at 7.
    QTest::newRow("missing keys: 0") << QByteArray("[Settings]\nPort=\n") << QString() << 0 << 0 << 0.0
                                     << 2000 << 100;
    // The blank before 750 is ignored.
    QTest::newRow("times") << "[Settings]\nPort=\nType=1\nTimeout= 750\nWriteReadDelay=0\n" + Motion1
                           << QString() << 1 << 5 << 0.0 << 750 << 0;
    // The error at Timeout also keeps WriteReadDelay=0 from being taken: the pause ends as the
    // device map's 100, neither the file's 0 nor the earlier 56.
    QTest::newRow("time-out of 0") << "[Settings]\nPort=\nType=1\nTimeout=0\nWriteReadDelay=0\n" + Motion1
                                   << Times +
                                          "Timeout=0: время ожидания ответа — целое число от 1 до 10000 мс."
                                   << 1 << 5 << 0.0 << 2000 << 100;
    // Timeout is read first and keeps its 750; just the pause falls back to 100.
    QTest::newRow("pause in fractions")
        << "[Settings]\nPort=\nType=1\nTimeout=750\nWriteReadDelay=0.5\n" + Motion1
        << Times + "WriteReadDelay=0.5: пауза перед чтением ответа — целое число от 0 до 10000 мс." << 1 << 5
        << 0.0 << 750 << 100;
    // The value has a letter O between its digits. PulsesPerMm is read after both times, so 750
    // and 0 are already in the port when it fails.
    QTest::newRow("pulses per mm not a number")
        << "[Settings]\nPort=\nType=1\nTimeout=750\nWriteReadDelay=0\nPulsesPerMm=4O0\n" + Motion1
        << Times +
               "PulsesPerMm=4O0: не число; импульсов на мм — число от 0,001 до 1000000, пусто — только "
               "импульсы."
        << 1 << 5 << 0.0 << 750 << 0;
  }
  void LoadClosesThePortAndStopsAtTheFirstError() {
    QFETCH(QByteArray, Text);
    QFETCH(QString, Error);
    QFETCH(int, Type);
    QFETCH(int, Loaded);
    QFETCH(double, Rest);
    QFETCH(int, Timeout);
    QFETCH(int, Delay);
    TProgram P;
    TPty Pty;
    QTemporaryDir Dir;
    const QString File = Dir.filePath("bad.kvx");
    Put(File, Text);
    TSerialPortDriver* Port = P.Module->SerialPortDriver1;
    // As another file might have left them.
    Port->SetWriteReadDelay(56);
    // The 100 and 56 differ from the device map's 2000 and 100, so a time left alone can be told
    // from one that was reset.
    P.OpenPort(Pty.Slave(), 100);
    QVERIFY(Port->GetActive());
    const auto Keys = ProgramTags(*P.Module);
    // 7 is in none of the files, so a tag the load did not reach (7) differs from one whose key is
    // missing (0).
    for (const auto& [Key, Tag] : Keys) Tag->SetValue(7);

    // Choose answers the path in place of the file dialog, so the menu action runs through without
    // one.
    P.Main_Fm->ParamFile->Choose = [&](QFileDialog&) { return File; };
    QCOMPARE(ErrorBoxOf([&] { P.Main_Fm->Load_Param->trigger(); }),
             Error.isEmpty() ? QString() : "Tarnvik|" + Error.arg(File) + "|error");
    QVERIFY(!Port->GetActive());
    QCOMPARE(MovementType, Type);
    // With Loaded = 5, tags 0 to 4 must hold 1 to 5 and those from index 5 on must hold Rest; with
    // Loaded = 0 all of them must hold Rest.
    for (int I = 0; I < Keys.size(); ++I) QCOMPARE(Keys[I].second->GetValue(), I >= Loaded ? Rest : I + 1.0);
    QCOMPARE(Port->GetTimeout(), Timeout);
    QCOMPARE(Port->GetWriteReadDelay(), Delay);
  }

  // A file chosen while a silent read holds the line: the window goes on at
  // once, the port is closing, and the file goes in once the read has
  // ended; a second file chosen meanwhile is the one that goes in.
  void LoadWaitsForTheLineWithoutHoldingTheWindow() {
    if (const std::string Missing = testsupport::MissingPeers(); !Missing.empty()) QSKIP(Missing.c_str());
    testsupport::TSimulator Sim(false, {"--verbose"});
    TProgram P;
    P.OpenPort(Sim.Port());
    TSerialPortDriver* Port = P.Module->SerialPortDriver1;
    TPLCTagNumber* Move1 = P.Module->MotionTag(motion::TRow::Move, 1);
    QTemporaryDir Dir;
    const QString First = Dir.filePath("first.kvx"), Second = Dir.filePath("second.kvx");
    // The two files differ in Move_1, 111 against 222, and the tag is then set to 0, so its value
    // tells whether a file went in and which one.
    P.Load(*Move1, 111);
    SaveParamFile(Local(First));
    P.Load(*Move1, 222);
    SaveParamFile(Local(Second));
    P.Load(*Move1, 0);

    const std::shared_ptr<TTurnOnTheLine> Turn = TurnWhileASilentReadHoldsTheLine(Sim, *Port);
    QVERIFY(Turn != nullptr);
    TParamFile* Files = P.Main_Fm->ParamFile;
    Files->LoadChosen(First);
    // LoadChosen has returned with the load still pending: the port is closing and the tag is
    // untouched, as the silent read has not ended yet.
    QVERIFY(Files->Loading());
    QVERIFY(Port->Closing());
    QCOMPARE(Move1->GetValue(), 0.0);
    Files->LoadChosen(Second);
    QTRY_VERIFY(Turn->Fired);
    QVERIFY(Turn->OnTheLine);
    QTRY_VERIFY_WITH_TIMEOUT(!Files->Loading(), 20000);
    // 222 and not 111: the second choice replaced the waiting one instead of queueing behind it.
    QCOMPARE(Move1->GetValue(), 222.0);
    QVERIFY(!Port->GetActive());
    QCOMPARE(Port->GetCOMPort(), Sim.Port());
  }

  void MatchesNamesInAnyCaseAndKeepsTheRest() {
    TProgram P;
    QTemporaryDir Dir;
    const QString File = Dir.filePath("mixed.kvx");
    // Names are in another case than the program writes them, one key has blanks around its "=",
    // and a comment, a blank line, an unknown key and two unknown sections stand between them.
    Put(File,
        "; kept\n[Extra]\nA=1\n\n[PROGRAM]\nmove_1 = "
        "5\nOther=x\nvel_1=6\n[settings]\nport=\nTYPE=1\n[Tail]\nB=2\n");
    P.Module->SerialPortDriver1->SetCOMPort("");
    P.Main_Fm->ParamFile->LoadChosen(File);
    QCOMPARE(MovementType, 1);
    QCOMPARE(P.Module->MotionTag(motion::TRow::Move, 1)->GetValue(), 5.0);
    QCOMPARE(P.Module->MotionTag(motion::TRow::Vel, 1)->GetValue(), 6.0);
    QCOMPARE(P.Module->SerialPortDriver1->GetCOMPort(), std::string());
    P.Module->MotionTag(motion::TRow::Move, 1)->SetValue(-3);

    SaveParamFile(Local(File));
    // Saving changes the values in place and keeps the file's own spelling and order; only the
    // blanks around move_1's "=" go. Program keys the file lacked are added at the end of
    // [PROGRAM], after Other, with the 0 the load gave their tags.
    QByteArray Expected = "; kept\n[Extra]\nA=1\n\n[PROGRAM]\nmove_1=-3\nOther=x\nvel_1=6\n";
    for (const auto& [Key, Tag] : ProgramTags(*P.Module))
      if (Key != "Move_1" && Key != "Vel_1") Expected += Key + "=0\n";
    // The keys an older file lacks join its section.
    Expected += "[settings]\nport=\nTYPE=1\nTimeout=2000\nWriteReadDelay=100\n[Tail]\nB=2\n";
    QCOMPARE(Content(File), Expected);
  }

  // The windows take the first of two as they always did, and say so: which
  // name, which lines, which one counted; names the set does not read are
  // none of the operator's concern.
  void WarnsOfANameGivenTwiceAndTakesTheFirst_data() {
    QTest::addColumn<QByteArray>("Text");
    QTest::addColumn<QString>("Warning");  // %1 the file
    QTest::addColumn<int>("Type");
    QTest::addColumn<double>("Move1");
    QTest::newRow("key again, in another case")
        << QByteArray("[Settings]\nPort=\nType=1\n[Program]\nMove_1=800\nVel_1=5\nmove_1=900\n")
        << QString("В файле «%1» ключ «Move_1» задан дважды (строки 5 и 7): взято значение из строки 5.") << 1
        << 800.0;
    // The second [Program] is passed over as a whole, so its Move_1=900 gets no warning of its
    // own. Both warnings share one box, one line each.
    QTest::newRow("key and section again")
        << QByteArray("[Settings]\nPort=\nType=1\nType=0\n[Program]\nMove_1=800\n[Program]\nMove_1=900\n")
        << QString(
               "В файле «%1» ключ «Type» задан дважды (строки 3 и 4): взято значение из строки 3.\n"
               "В файле «%1» раздел «Program» задан дважды (строки 5 и 7): взяты ключи раздела из строки 5.")
        << 1 << 800.0;
    QTest::newRow("pulses per mm again")
        << QByteArray("[Settings]\nPort=\nType=1\nPulsesPerMm=400\nPulsesPerMm=200\n[Program]\nMove_1=800\n")
        << QString("В файле «%1» ключ «PulsesPerMm» задан дважды (строки 4 и 5): взято значение из строки 4.")
        << 1 << 800.0;
    // Neither the repeated names in [Extra] nor X and x inside [Program] bring up a box.
    QTest::newRow("names the set does not read")
        << QByteArray(
               "[Settings]\nPort=\nType=1\n[Extra]\nA=1\nA=2\n[Extra]\n[Program]\nMove_1=800\nX=1\nx=2\n")
        << QString() << 1 << 800.0;
  }
  void WarnsOfANameGivenTwiceAndTakesTheFirst() {
    QFETCH(QByteArray, Text);
    QFETCH(QString, Warning);
    QFETCH(int, Type);
    QFETCH(double, Move1);
    TProgram P;
    QTemporaryDir Dir;
    const QString File = Dir.filePath("twice.kvx");
    Put(File, Text);
    P.Main_Fm->ParamFile->Choose = [&](QFileDialog&) { return File; };
    QCOMPARE(BoxesOf("TwiceInFile", [&] { P.Main_Fm->Load_Param->trigger(); }),
             Warning.isEmpty() ? QStringList() : QStringList{Warning.arg(File)});
    QCOMPARE(MovementType, Type);
    QCOMPARE(P.Module->MotionTag(motion::TRow::Move, 1)->GetValue(), Move1);
    TProgram_Fr* E = P.OpenEditor();
    QVERIFY(E != nullptr);
    QCOMPARE(E->Field(motion::TRow::Move, 1)->text(), QString::number(Move1));
    // Loading a file with repeated names does not tidy it: the bytes on disk stay the same.
    QCOMPARE(Content(File), Text);
  }

  // The setting goes under [Settings] when there is one and comes back with
  // the file; a file without it, or with an empty or bad one, leaves none.
  // An open editor shows what the load left.
  void PulsesPerMmRoundTrips_data() {
    QTest::addColumn<QByteArray>("Locale");
    QTest::addColumn<QByteArray>("Separator");
    QTest::newRow("point") << QByteArray("C") << QByteArray(".");
    QTest::newRow("comma") << QByteArray("ru_RU.UTF-8") << QByteArray(",");
  }
  void PulsesPerMmRoundTrips() {
    QFETCH(QByteArray, Locale);
    QFETCH(QByteArray, Separator);
    TNumericLocale Numbers(Locale.constData());
    if (!Numbers.Ok) QFAIL("locale " + Locale + " is missing: scripts/setup generates it");
    TProgram P;
    TDataModule1& DM = *P.Module;
    QTemporaryDir Dir;
    const QString File = Dir.filePath("units.kvx");
    DM.PulsesPerMm = 78.74;
    SaveParamFile(Local(File));
    // The key is written last in [Settings], with the locale's separator, and only when the
    // setting is there.
    QVERIFY(Content(File).contains("\nWriteReadDelay=100\nPulsesPerMm=78" + Separator + "74\n[Program]\n"));

    DM.PulsesPerMm.reset();
    P.Main_Fm->ParamFile->Choose = [&](QFileDialog&) { return File; };
    TProgram_Fr* E = P.OpenEditor();
    QVERIFY(E != nullptr);
    E->Field(motion::TRow::Move, 1)->setText("2000");
    // Joins the setting's field and the hint beside motion 1's travel into one string; a hidden
    // hint counts as empty. isVisibleTo asks about the hint within the editor, whether or not the
    // editor itself is on the screen.
    const auto Shown = [&] {
      QLabel* Hint = E->Hint(motion::TRow::Move, 1);
      return E->PulsesPerMmEdit->text() + "|" + (Hint->isVisibleTo(E) ? Hint->text() : QString());
    };
    QCOMPARE(Shown(), QString("|"));
    QCOMPARE(ErrorBoxOf([&] { P.Main_Fm->Load_Param->trigger(); }), QString());
    QCOMPARE(DM.PulsesPerMm, std::optional<double>(78.74));
    // 2000 pulses at 78.74 per mm are 25.40005 mm, shown as 25.4.
    QCOMPARE(Shown(), "78" + Separator + "74|25" + Separator + "4 мм");

    // Emptied: a key already in the file stays, empty, and reads as none.
    DM.PulsesPerMm.reset();
    SaveParamFile(Local(File));
    QVERIFY(Content(File).contains("\nPulsesPerMm=\n"));
    // The first case copies the file just saved, with its empty key, before the loop starts to
    // overwrite that file.
    const struct {
      QByteArray Text;
      QString Error;
    } Cases[] = {{Content(File), QString()},
                 {"[Settings]\nPort=\n", QString()},
                 {"[Settings]\nPort=\nPulsesPerMm=-5\n",
                  "Tarnvik|В файле «" + File +
                      "» PulsesPerMm=-5: меньше 0,001; импульсов на мм — число от 0,001 до "
                      "1000000, пусто — только импульсы.|error"}};
    for (const auto& C : Cases) {
      Put(File, C.Text);
      // Each case starts from 400 in both the model and the open editor, so the empty result has
      // to come from the load, also where it ends in an error.
      DM.PulsesPerMm = 400;
      E->ShowPulsesPerMm();
      QCOMPARE(ErrorBoxOf([&] { P.Main_Fm->Load_Param->trigger(); }), C.Error);
      QCOMPARE(DM.PulsesPerMm, std::nullopt);
      QCOMPARE(Shown(), QString("|"));
    }
  }

  void ReadOnlyFileIsLeftAsItWas() {
    TProgram P;
    QTemporaryDir Dir;
    const QString File = Dir.filePath("ro.kvx");
    Put(File, "[Settings]\nType=5\n");
    QVERIFY(QFile::setPermissions(File, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    P.Main_Fm->ParamFile->Choose = [&](QFileDialog&) { return File; };
    QCOMPARE(ErrorBoxOf([&] { P.Main_Fm->Save_Param->trigger(); }),
             "Tarnvik|Unable to write to " + File + ".|error");
    QCOMPARE(Content(File), QByteArray("[Settings]\nType=5\n"));
    // Hidden entries are listed too, so a temporary file left behind by the failed save would
    // show.
    QCOMPARE(QDir(Dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"ro.kvx"});
  }

  void DialogsChooseTheFiles() {
    TProgram P;
    TPty Pty;
    QTemporaryDir Dir;
    TParamFile& F = *P.Main_Fm->ParamFile;
    const QStringList Filter{"Kestrum Motion Controller Data (*.kvx)"};
    QCOMPARE(F.SaveDialog1->nameFilters(), Filter);
    QCOMPARE(F.OpenDialog1->nameFilters(), Filter);
    // fileNameEdit is the object name inside Qt's own file dialog. A native dialog has no such
    // child, so this test needs Qt's.
    const auto NameBox = [](QFileDialog& D) { return D.findChild<QLineEdit*>("fileNameEdit")->text(); };

    // A cancelled save must end quietly, without an error box.
    QCOMPARE(WithDialog([](QFileDialog&) { return false; }, [&] { P.Main_Fm->Save_Param->trigger(); }),
             QString());
    P.Module->SerialPortDriver1->SetCOMPort(Pty.Slave());
    MovementType = 1;
    // Typed without the extension: the dialog adds it.
    WithDialog(
        [&](QFileDialog& D) {
          D.setDirectory(Dir.path());
          D.findChild<QLineEdit*>("fileNameEdit")->setText("chosen");
          return true;
        },
        [&] { P.Main_Fm->Save_Param->trigger(); });
    const QString Saved = Dir.filePath("chosen.kvx");
    QVERIFY(Content(Saved).startsWith("[Settings]\nPort=" + QByteArray::fromStdString(Pty.Slave()) +
                                      "\nType=1\n"));
    QCOMPARE(QDir(Dir.path()).entryList(QDir::Files), QStringList{"chosen.kvx"});

    // Set back to 0 so that a load would show: the cancelled dialog must leave it at 0, and the
    // accepted one must bring back the saved 1.
    MovementType = 0;
    QString Shown;
    WithDialog(
        [&](QFileDialog& D) {
          Shown = NameBox(D);
          return false;
        },
        [&] { P.Main_Fm->Load_Param->trigger(); });
    // The open dialog starts with the bare pattern; the name just used for saving is not offered.
    QCOMPARE(Shown, QString("*.kvx"));
    QCOMPARE(MovementType, 0);
    QCOMPARE(WithDialog(
                 [&](QFileDialog& D) {
                   D.setDirectory(Dir.path());
                   D.findChild<QLineEdit*>("fileNameEdit")->setText("chosen.kvx");
                   return true;
                 },
                 [&] { P.Main_Fm->Load_Param->trigger(); }),
             QString());
    QCOMPARE(MovementType, 1);
    WithDialog(
        [&](QFileDialog& D) {
          Shown = NameBox(D);
          return false;
        },
        [&] { P.Main_Fm->Load_Param->trigger(); });
    // After a load the dialog offers the loaded file's name.
    QCOMPARE(Shown, QString("chosen.kvx"));
  }
};

int RunParamFileTests(int argc, char** argv) {
  TParamFileTest T;
  return RunTests(T, argc, argv);
}

#include "ParamFileTest.moc"
