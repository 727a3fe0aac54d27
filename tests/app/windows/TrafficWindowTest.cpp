#include <poll.h>
#include <unistd.h>

#include <QFile>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <thread>

#include "app/widgets/TrafficModel.h"
#include "app/windows/Traffic_Fm.h"
#include "commport/SerialPortDriver.h"
#include "modbus/CRC16.h"
#include "tags/PLCTagNumber.h"
#include "tests/app/windows/ProgramFixture.h"
#include "tests/common/PtyPair.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

// The first row whose meaning is Meaning, or -1.
int RowOf(TTrafficModel& M, const QString& Meaning) {
  for (int R = 0; R < M.rowCount(); ++R)
    if (M.index(R, TTrafficModel::colMeaning).data().toString() == Meaning) return R;
  return -1;
}

}  // namespace

class TTrafficWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // A write and a read against the controller appear decoded, each answer
  // read in two commands as one row; saved, they are the I/O log's lines.
  // The log hook is there only while the window is open.
  void ExchangesAppearDecodedWhileTheWindowIsOpen() {
    if (const std::string Missing = testsupport::MissingPeers(); !Missing.empty()) QSKIP(Missing.c_str());
    testsupport::TSimulator Sim;
    TProgram P;
    TMain_Fm& M = *P.Main_Fm;
    TSerialPortDriver* Port = P.Module->SerialPortDriver1;
    QVERIFY(Port->GetLogSink() == nullptr);
    M.Traffic->trigger();
    QPointer<TTraffic_Fm> W = ChildrenOf<TTraffic_Fm>(M).value(0);
    QVERIFY(W != nullptr);
    QCOMPARE(W->windowTitle(), QString("Обмен с контроллером"));
    QVERIFY(Port->GetLogSink() == W->Model->Feed());

    P.OpenPort(Sim.Port());
    P.Module->MotionTag(motion::TRow::Vel, 1)->Write(1234.0);
    P.Module->Version->Read();
    TTrafficModel& Rows = *W->Model;
    const QString Write = "ст. 247, ф. 6, адр. 8, знач. 1234; CRC верна";
    const QString Read = "ст. 247, ф. 3, адр. 254, кол. 1 → 12; CRC верна";
    QTRY_VERIFY_WITH_TIMEOUT(RowOf(Rows, Write) >= 0 && RowOf(Rows, Read) >= 0, 10000);
    const int R = RowOf(Rows, Read);
    QCOMPARE(Rows.index(R, TTrafficModel::colRequest).data().toString().left(17),
             QString("F7 03 00 FE 00 01"));
    QCOMPARE(Rows.index(R, TTrafficModel::colAnswer).data().toString().left(14), QString("F7 03 02 00 0C"));
    QCOMPARE(Rows.index(R, TTrafficModel::colResult).data().toString(), QString("OK"));
    QCOMPARE(Rows.index(RowOf(Rows, Write), TTrafficModel::colResult).data().toString(), QString("OK"));

    QTemporaryDir Dir;
    const QString File = Dir.filePath("traffic.log");
    W->SaveTo(File);
    QFile F(File);
    QVERIFY(F.open(QIODevice::ReadOnly));
    const QString Saved = QString::fromUtf8(F.readAll());
    QVERIFY(Saved.contains(", iocWriteRead, Result=iorOK       , Written:    F7 06 00 08 04 D2 "));
    QVERIFY(Saved.contains(", iocWriteRead, Result=iorOK       , Received: F7 03 02 \r\n"));

    W->close();
    QTRY_VERIFY(W.isNull());
    QVERIFY(Port->GetLogSink() == nullptr);
  }

  // Opened while a background read waits on a silent controller, the window
  // is there at once: a zero-timer queued before opening it fires while that
  // read is still on the line (the port reserved, its request not yet
  // counted). The read shows in the window once it has ended.
  void OpensAtOnceWhileTheControllerIsSilent() {
    if (const std::string Missing = testsupport::MissingPeers(); !Missing.empty()) QSKIP(Missing.c_str());
    testsupport::TSimulator Sim(false, {"--verbose"});
    TProgram P;
    P.OpenPort(Sim.Port());
    TSerialPortDriver* Port = P.Module->SerialPortDriver1;
    // Unanswered: the port waits seconds for the answer, with the command lock.
    const std::shared_ptr<TTurnOnTheLine> Turn = TurnWhileASilentReadHoldsTheLine(Sim, *Port);
    QVERIFY(Turn != nullptr);
    P.Main_Fm->Traffic->trigger();
    QPointer<TTraffic_Fm> W = ChildrenOf<TTraffic_Fm>(*P.Main_Fm).value(0);
    QVERIFY(W != nullptr);
    QTRY_VERIFY(W->isVisible() && Turn->Fired);
    QVERIFY(Turn->OnTheLine);
    QTRY_VERIFY_WITH_TIMEOUT(W->Model->rowCount() > 0, 20000);
    Sim.WriteLine("mute off");
  }

  // A device whose answer arrives spoilt (one bit flipped): the row says the
  // CRC is bad.
  void GarbledAnswerShowsCrcBad() {
    // The pair keeps a slave open, so that the master sees no hang-up
    // before the port opens.
    testsupport::TPtyPair Pty(testsupport::TPtyPair::TOptions{.KeepSlave = true});
    QVERIFY(Pty.Valid());
    // Silent to the program's own reads once the port opens, until the
    // version's; the coil read that proves the line after a silence is
    // answered, or no read would go out after it.
    std::thread Device([M = Pty.Master()] {
      std::uint8_t Request[8];
      for (;;) {
        std::size_t Got = 0;
        while (Got < sizeof Request) {
          pollfd P{M, POLLIN, 0};
          if (::poll(&P, 1, 20000) <= 0) return;
          const ssize_t N = ::read(M, Request + Got, sizeof Request - Got);
          if (N <= 0) return;
          Got += static_cast<std::size_t>(N);
        }
        if (Request[2] == 0x00 && Request[3] == 0xFE) break;
        if (Request[1] == 0x01) {
          std::uint8_t Coil[6] = {0xF7, 0x01, 0x01, 0x00};
          const std::uint16_t Crc = modbus::CRC16(Coil, 4);
          Coil[4] = static_cast<std::uint8_t>(Crc & 0xFF);
          Coil[5] = static_cast<std::uint8_t>(Crc >> 8);
          if (::write(M, Coil, sizeof Coil) != sizeof Coil) return;
        }
      }
      std::uint8_t Answer[7] = {0xF7, 0x03, 0x02, 0x00, 0x0C};
      const std::uint16_t Crc = modbus::CRC16(Answer, 5);
      Answer[5] = static_cast<std::uint8_t>(Crc & 0xFF);
      Answer[6] = static_cast<std::uint8_t>(Crc >> 8);
      Answer[4] ^= 0x01;
      if (::write(M, Answer, sizeof Answer) != sizeof Answer) return;
    });
    TProgram P;
    P.OpenPort(Pty.SlavePath(), 200);
    // Opened after the program's own reads, so that the version's is its first row.
    P.Main_Fm->Traffic->trigger();
    TTraffic_Fm* W = ChildrenOf<TTraffic_Fm>(*P.Main_Fm).value(0);
    P.Module->SerialPortDriver1->SetReadRetries(1);
    P.Module->Version->Read();
    Device.join();
    W->Batch();
    // The version's read is the last row, after the read proving the line.
    const int Row = W->Model->rowCount() - 1;
    QVERIFY(Row >= 0);
    QCOMPARE(W->Model->index(Row, TTrafficModel::colAnswer).data().toString(),
             QString("F7 03 02 00 0D 70 54"));
    QCOMPARE(W->Model->index(Row, TTrafficModel::colResult).data().toString(), QString("CRC неверна"));
    QCOMPARE(W->Model->index(Row, TTrafficModel::colMeaning).data().toString(),
             QString("ст. 247, ф. 3, адр. 254, кол. 1; CRC неверна"));
  }

  // Paused, the rows stay as they are; "Очистить" empties the list.
  void PauseHoldsTheRowsAndClearEmptiesThem() {
    if (const std::string Missing = testsupport::MissingPeers(); !Missing.empty()) QSKIP(Missing.c_str());
    testsupport::TSimulator Sim;
    TProgram P;
    P.Main_Fm->Traffic->trigger();
    TTraffic_Fm* W = ChildrenOf<TTraffic_Fm>(*P.Main_Fm).value(0);
    P.OpenPort(Sim.Port());
    P.Module->Version->Read();
    QTRY_VERIFY_WITH_TIMEOUT(W->Model->rowCount() > 0, 10000);
    QTest::mouseClick(W->Pause, Qt::LeftButton);
    const int Held = W->Model->rowCount();
    P.Module->Version->Read();
    W->Batch();
    QCOMPARE(W->Model->rowCount(), Held);
    QTest::mouseClick(W->Clear, Qt::LeftButton);
    QCOMPARE(W->Model->rowCount(), 0);
    QTest::mouseClick(W->Pause, Qt::LeftButton);
    P.Module->Version->Read();
    W->Batch();
    QVERIFY(W->Model->rowCount() > 0);
  }
};

int RunTrafficWindowTests(int argc, char** argv) {
  TTrafficWindowTest T;
  return RunTests(T, argc, argv);
}

#include "TrafficWindowTest.moc"
