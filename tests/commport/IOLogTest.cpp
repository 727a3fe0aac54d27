#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "PortTestSupport.h"
#include "commport/IOLog.h"
#include "commport/SerialPortDriver.h"
#include "platform/Exception.h"

using namespace porttest;

namespace {

// 14 March 2024, 09:26:53.589 as days since 30 December 1899.
TDateTime FixedClock() { return 45365.0 + (9 * 3600 + 26 * 60 + 53.589) / 86400.0; }

std::string FileText(const std::string& Name) {
  std::ifstream In(Name, std::ios::binary);
  std::stringstream S;
  S << In.rdbuf();
  return S.str();
}

TEST(IOLogText, NamesAndHexDump) {
  for (int C = iocNone; C <= iocWriteRead; ++C)
    EXPECT_EQ(IOCommandText(static_cast<TIOCommand>(C)).size(), 12u);
  for (int R = iorOK; R <= iorPortError; ++R) EXPECT_EQ(IOResultText(static_cast<TIOResult>(R)).size(), 12u);
  EXPECT_EQ(IOCommandText(iocReadWrite), "iocReadWrite");
  EXPECT_EQ(IOResultText(iorNotReady), "iorNotReady ");
  EXPECT_EQ(BytesToHexText(BYTES{}), "");
  EXPECT_EQ(BytesToHexText(BYTES{0x00, 0x0A, 0xFF}), "00 0A FF ");
  // The last millisecond of a year and a stamp that rounds up into the next second.
  const std::vector<std::string> Months = commport::ShortMonthNames();
  EXPECT_EQ(commport::LogTimeStamp(45657.0 + 86399.999 / 86400.0, Months), "Dec-31 23:59:59.999");
  EXPECT_EQ(commport::LogTimeStamp(45658.0 + 0.99999 / 86400.0, Months), "Jan-01 00:00:01.000");
}

class IOLog : public testing::Test {
 protected:
  void SetUp() override {
    ::setenv("LC_ALL", "C", 1);
    platform::SetDateTimeSource(&FixedClock);
    ASSERT_TRUE(Pty.Valid());
    Dir = std::filesystem::temp_directory_path() / ("iolog-" + std::to_string(::getpid()));
    std::filesystem::create_directories(Dir);
    Port.SetCOMPort(Pty.SlavePath());
    Port.SetWriteReadDelay(0);
    Port.SetReadRetries(1);
    // Read windows of half a second: the device's bytes come well inside
    // them on a loaded machine too.
    Port.SetTimeout(2000);
    Port.SetActive(true);
    ASSERT_TRUE(Port.GetActive());
  }
  void TearDown() override {
    platform::SetDateTimeSource(nullptr);
    std::filesystem::remove_all(Dir);
  }
  std::string Path(const char* Name) const { return (Dir / Name).string(); }
  void Run(TIOCommand Cmd, const BYTES& Out, std::uint32_t ToRead) {
    TIOPacket P;
    ASSERT_NE(Port.IOCommandSync(Cmd, static_cast<std::uint32_t>(Out.Length()), Out, ToRead, 0, 0, &P,
                                 nullptr, nullptr),
              0u);
  }

  TPty Pty;
  std::filesystem::path Dir;
  TSerialPortDriver Port{nullptr};
};

TEST_F(IOLog, LinesOfEachCommandKind) {
  Port.SetLogFile(Path("line.log"));
  Port.SetLogIOActions(true);

  // Six bytes out, two of three expected bytes back.
  TWorker Peer([&] {
    Pty.Read(6, 2000);
    Pty.Write({0x01, 0x03});
  });
  Run(iocWriteRead, BYTES{0x01, 0x03, 0x00, 0x20, 0x00, 0x01}, 3);
  ASSERT_TRUE(Peer.Wait(2000));
  Run(iocWrite, BYTES{0xF7, 0x05}, 0);
  Run(iocRead, BYTES{}, 4);
  Run(iocNone, BYTES{}, 0);

  EXPECT_EQ(FileText(Path("line.log")),
            "Mar-14 09:26:53.589, iocWriteRead, Result=iorOK       , Written:    01 03 00 20 00 01 \r\n"
            "Mar-14 09:26:53.589, iocWriteRead, Result=iorTimeOut  , Received: 01 03 00 \r\n"
            "Mar-14 09:26:53.589, iocWrite    , Result=iorOK       , Written:    F7 05 \r\n"
            "Mar-14 09:26:53.589, iocRead     , Result=iorTimeOut  , Received: 00 00 00 00 \r\n");
}

// The rest of an answer is a read of its own in the log, with just its bytes.
TEST_F(IOLog, ContinuedReadLogsItsOwnBytes) {
  Port.SetLogFile(Path("rest.log"));
  Port.SetLogIOActions(true);
  Pty.Write({0xF7, 0x03, 0x02, 0x00, 0x0C});
  TIOPacket P;
  ASSERT_NE(Port.IOCommandSync(iocRead, 0, BYTES{}, 3, 0, 0, &P, nullptr, nullptr), 0u);
  ASSERT_NE(Port.ContinueRead(3, 0, P), 0u);  // two of the three come
  EXPECT_EQ(FileText(Path("rest.log")),
            "Mar-14 09:26:53.589, iocRead     , Result=iorOK       , Received: F7 03 02 \r\n"
            "Mar-14 09:26:53.589, iocRead     , Result=iorTimeOut  , Received: 00 0C 00 \r\n");
}

// The log in memory: each command with its own bytes, copied out of the
// packet; a continued read carries the whole answer and where it went on.
// Once the sink is removed it hears nothing more.
TEST_F(IOLog, SinkGetsEachCommandUntilRemoved) {
  struct TSink : IIOLogSink {
    std::vector<TIOLogEntry> Got;
    void CommandLogged(const TIOLogEntry& E) noexcept override { Got.push_back(E); }
  };
  const auto Shared = std::make_shared<TSink>();
  TSink& Sink = *Shared;
  Port.SetLogSink(Shared);
  EXPECT_EQ(Port.GetLogSink(), Shared);
  Run(iocWrite, BYTES{0xF7, 0x05}, 0);
  Pty.Write({0xF7, 0x03, 0x02, 0x00, 0x0C});
  TIOPacket P;
  ASSERT_NE(Port.IOCommandSync(iocRead, 0, BYTES{}, 3, 0, 0, &P, nullptr, nullptr), 0u);
  ASSERT_NE(Port.ContinueRead(2, 0, P), 0u);
  P.BufferToRead[0] = 0;
  Port.SetLogSink(nullptr);
  Run(iocWrite, BYTES{0x01}, 0);

  ASSERT_EQ(Sink.Got.size(), 3u);
  EXPECT_EQ(Sink.Got[0].Cmd, iocWrite);
  EXPECT_EQ(Sink.Got[0].Written, (std::vector<std::uint8_t>{0xF7, 0x05}));
  EXPECT_EQ(Sink.Got[0].WriteIOResult, iorOK);
  EXPECT_EQ(Sink.Got[0].When, FixedClock());
  EXPECT_EQ(Sink.Got[1].Answer, (std::vector<std::uint8_t>{0xF7, 0x03, 0x02}));
  EXPECT_EQ(Sink.Got[1].ReadFrom, 0u);
  EXPECT_EQ(Sink.Got[2].Cmd, iocRead);
  EXPECT_EQ(Sink.Got[2].Answer, (std::vector<std::uint8_t>{0xF7, 0x03, 0x02, 0x00, 0x0C}));
  EXPECT_EQ(Sink.Got[2].Received, 5u);
  EXPECT_EQ(Sink.Got[2].ReadFrom, 3u);
  EXPECT_EQ(Sink.Got[2].ReadIOResult, iorOK);
  EXPECT_EQ(Sink.Got[2].PacketID, Sink.Got[1].PacketID + 1);
}

// Swapping the in-memory log waits for no exchange on the line (a silent
// device keeps the command lock for as long as the read waits): a sink
// removed meanwhile hears nothing of that command, one installed meanwhile
// gets it, and the port lets go of a sink once no command holds it.
TEST_F(IOLog, SinkSwapsWhileAnExchangeIsOnTheLine) {
  Port.SetActive(false);
  Port.SetTimeout(60000);  // the device answers when the test says so, long before this
  Port.SetActive(true);
  struct TSink : IIOLogSink {
    std::atomic<int> Got{0};
    void CommandLogged(const TIOLogEntry&) noexcept override { ++Got; }
  };
  const auto Before = std::make_shared<TSink>(), During = std::make_shared<TSink>();
  Port.SetLogSink(Before);
  std::atomic<bool> Done{false};
  TWorker Command([&] {
    Run(iocWriteRead, BYTES{0xF7, 3, 0, 0xFE, 0, 1, 0x90, 0x8C}, 7);
    Done = true;
  });
  ASSERT_EQ(Pty.Read(8, 10000).size(), 8u);
  Port.SetLogSink(nullptr);
  EXPECT_FALSE(Done.load());
  Port.SetLogSink(During);
  EXPECT_FALSE(Done.load());
  Pty.Write({0xF7, 3, 2, 0, 0x0C, 0x70, 0x55});
  ASSERT_TRUE(Command.Wait(10000));
  EXPECT_EQ(Before->Got.load(), 0);
  EXPECT_EQ(During->Got.load(), 1);
  EXPECT_EQ(Before.use_count(), 1);
  Port.SetLogSink(nullptr);
  EXPECT_EQ(During.use_count(), 1);
}

TEST_F(IOLog, AppendsAndMovesToANewFile) {
  const std::string First = Path("first.log"), Second = Path("second.log");
  std::ofstream(First, std::ios::binary) << "earlier\r\n";
  Port.SetLogFile(First);
  Port.SetLogIOActions(true);
  Port.SetLogIOActions(true);  // stays on, same file
  Run(iocWrite, BYTES{0x01}, 0);
  Port.SetLogFile(Second);
  EXPECT_TRUE(Port.GetLogIOActions());
  Run(iocWrite, BYTES{0x02}, 0);
  Port.SetLogIOActions(false);
  Run(iocWrite, BYTES{0x03}, 0);

  const std::string Line = "Mar-14 09:26:53.589, iocWrite    , Result=iorOK       , Written:    ";
  EXPECT_EQ(FileText(First), "earlier\r\n" + Line + "01 \r\n");
  EXPECT_EQ(FileText(Second), Line + "02 \r\n");
}

// A log that cannot take the lines fails the call after the command has run
// and leaves the port free.
TEST_F(IOLog, FailedLogWriteRaisesAfterTheCommand) {
  // A file of this test's own that refuses to grow: the log locks its file,
  // and /dev/full is shared with every other process.
  const int Full = ::memfd_create("full-log", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  ASSERT_GE(Full, 0);
  ASSERT_EQ(::fcntl(Full, F_ADD_SEALS, F_SEAL_GROW), 0);
  Port.SetLogFile("/proc/self/fd/" + std::to_string(Full));
  Port.SetLogIOActions(true);
  TIOPacket P;
  EXPECT_THROW(Port.IOCommandSync(iocWrite, 2, BYTES{0xF7, 0x05}, 0, 0, 0, &P, nullptr, nullptr), Exception);
  EXPECT_EQ(P.PacketID, 1u);
  EXPECT_EQ(P.WriteIOResult, iorOK);
  EXPECT_EQ(P.Written, 2u);
  EXPECT_EQ(Pty.Read(2, 1000), (Bytes{0xF7, 0x05}));
  Port.SetLogIOActions(false);
  TWorker Other([&] {
    EXPECT_TRUE(Port.Lock(3));
    TIOPacket Q;
    EXPECT_EQ(Port.IOCommandSync(iocWrite, 1, BYTES{0x01}, 0, 3, 0, &Q, nullptr, nullptr), 2u);
    EXPECT_TRUE(Port.Unlock(3));
  });
  EXPECT_TRUE(Other.Wait(2000));
  ::close(Full);
}

// Stored settings arrive in either order; logging starts once they are all in.
TEST_F(IOLog, StoredSettingsSwitchLoggingOnAfterLoading) {
  for (bool FileFirst : {true, false}) {
    SCOPED_TRACE(FileFirst ? "file first" : "switch first");
    const std::string Name = Path(FileFirst ? "file-first.log" : "switch-first.log");
    TSerialPortDriver Stored(nullptr);
    Stored.BeginLoading();
    if (FileFirst) Stored.SetLogFile(Name);
    Stored.SetLogIOActions(true);
    if (!FileFirst) Stored.SetLogFile(Name);
    EXPECT_FALSE(Stored.GetLogIOActions());
    EXPECT_FALSE(std::filesystem::exists(Name));
    Stored.Loaded();
    EXPECT_TRUE(Stored.GetLogIOActions());
    EXPECT_TRUE(std::filesystem::exists(Name));
  }
}

TEST_F(IOLog, FileThatCannotBeCreatedLeavesLoggingOff) {
  for (const std::string& Name : {Path("missing/dir.log"), std::string()}) {
    SCOPED_TRACE(Name);
    Port.SetLogFile(Name);
    EXPECT_THROW(Port.SetLogIOActions(true), Exception);
    EXPECT_FALSE(Port.GetLogIOActions());
  }
  // A second port cannot write into a log that the first one holds.
  Port.SetLogFile(Path("held.log"));
  Port.SetLogIOActions(true);
  TSerialPortDriver Other(nullptr);
  Other.SetLogFile(Path("held.log"));
  EXPECT_THROW(Other.SetLogIOActions(true), Exception);
  EXPECT_FALSE(Other.GetLogIOActions());
}

}  // namespace
