#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "PortTestSupport.h"
#include "commport/SerialPortDriver.h"
#include "platform/Exception.h"

extern char** environ;

using namespace porttest;

namespace {

class SerialPort : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Pty.Valid());
    Port = std::make_unique<TSerialPortDriver>(nullptr);
    Log.Attach(*Port);
    Open(100);
  }

  void Open(int Timeout) {
    Port->SetActive(false);
    Port->SetCOMPort(Pty.SlavePath());
    Port->SetTimeout(Timeout);
    Port->SetWriteReadDelay(0);
    Port->SetActive(true);
    ASSERT_TRUE(Port->GetActive()) << Port->GetLastOSErrorMessage();
    Log.Events.clear();
  }

  std::uint32_t Run(TIOCommand Cmd, const BYTES& Out, std::uint32_t ToRead, TIOPacket& P,
                    std::uint32_t ID = 0) {
    return Port->IOCommandSync(Cmd, static_cast<std::uint32_t>(Out.Length()), Out, ToRead, ID, 0, &P, nullptr,
                               nullptr);
  }

  // The bound of one device read of N bytes.
  long long ReadBound(std::uint32_t N) const { return 2 * N + Port->GetTimeout() / 4; }

  TPty Pty;
  TEventLog Log;
  std::unique_ptr<TSerialPortDriver> Port;
};

TEST_F(SerialPort, ReadHalfOutcomes) {
  Port->SetActive(false);
  TInputQueue Queue(Pty.SlavePath());
  ASSERT_TRUE(Queue.Valid());
  Open(100);
  struct Case {
    const char* Name;
    Bytes Preload;
    std::uint32_t ToRead, Retries;
    std::uint32_t Received, Attempts;
    TIOResult Result;
    Bytes Buffer;
    std::size_t Events;
  } Cases[] = {
      {"all at once", {1, 2, 3, 4, 5, 6, 7}, 7, 3, 7, 1, iorOK, {1, 2, 3, 4, 5, 6, 7}, 0},
      {"nothing to read", {}, 0, 3, 0, 0, iorOK, {}, 0},
      {"no attempts allowed", {}, 5, 0, 0, 0, iorTimeOut, {0, 0, 0, 0, 0}, 1},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    Log.Events.clear();
    Port->SetReadRetries(C.Retries);
    Pty.Write(C.Preload);
    // In before the read begins: its window is a few milliseconds.
    ASSERT_TRUE(Queue.WaitPending(static_cast<int>(C.Preload.size()), 5000));
    TIOPacket P;
    ASSERT_NE(Run(iocRead, {}, C.ToRead, P), 0u);
    EXPECT_EQ(P.Received, C.Received);
    EXPECT_EQ(P.ReadRetries, C.Attempts);
    EXPECT_EQ(P.ReadIOResult, C.Result);
    EXPECT_EQ(P.WriteIOResult, iorNone);
    EXPECT_EQ(P.BufferToRead.ToVector(), C.Buffer);
    // On the main thread the error event has run before the command returned.
    EXPECT_EQ(Log.Events.size(), C.Events);
  }
}

TEST_F(SerialPort, ShortFirstReadIsCompletedBySecondAttempt) {
  // Nothing outside the port shows when its first device read ends: the
  // rest goes out by the clock, in the middle of the second read's window.
  // Windows of two seconds each, so that a loaded machine waking the peer
  // late still puts it inside.
  Open(8000);
  const BYTES Request{1, 3, 0, 0, 0, 2, 0xC4, 0x0B};
  const Bytes Answer{1, 3, 4, 0, 1, 0, 2};
  TWorker Peer([&] {
    ASSERT_EQ(Pty.Read(8, 2000).size(), 8u);
    const auto Seen = Clock::now();
    Pty.Write(Bytes(Answer.begin(), Answer.begin() + 5));
    // The first device read ends by its own deadline with 5 bytes; the last
    // two go out in the middle of the second read's window.
    std::this_thread::sleep_until(Seen + std::chrono::milliseconds(ReadBound(7) + ReadBound(2) / 2));
    Pty.Write(Bytes(Answer.begin() + 5, Answer.end()));
  });
  TIOPacket P;
  ASSERT_NE(Run(iocWriteRead, Request, 7, P), 0u);
  ASSERT_TRUE(Peer.Wait(5000));
  EXPECT_EQ(P.ReadIOResult, iorOK);
  EXPECT_EQ(P.Received, 7u);
  EXPECT_EQ(P.ReadRetries, 2u);
  EXPECT_EQ(P.BufferToRead.ToVector(), Answer);
  EXPECT_EQ(P.WriteIOResult, iorOK);
  EXPECT_EQ(P.Written, 8u);
  EXPECT_TRUE(Log.Events.empty());
}

// The rest of an answer lands behind its first bytes, as a command of its
// own: numbered, counted, reserved; the write half stays as it was.
TEST_F(SerialPort, ContinuedReadAppendsTheRestOfTheAnswer) {
  Port->SetActive(false);
  TInputQueue Queue(Pty.SlavePath());
  ASSERT_TRUE(Queue.Valid());
  Open(100);
  const Bytes Answer{0xF7, 0x03, 0x02, 0x00, 0x0C, 0x70, 0x54};
  Pty.Write(Answer);
  ASSERT_TRUE(Queue.WaitPending(7, 5000));
  const BYTES Request{0xF7, 0x03, 0x00, 0xFE, 0x00, 0x01, 0x31, 0x6C};
  TIOPacket P;
  ASSERT_EQ(Run(iocRead, {}, 3, P), 1u);
  P.BufferToWrite = Request;  // what the caller's packet carried along
  P.WriteIOResult = iorOK;
  P.Written = 8;
  const std::int64_t RX = Port->GetRXBytes();
  const std::int64_t TX = Port->GetTXBytes();
  ASSERT_TRUE(Port->Lock(7));
  std::atomic<std::uint32_t> Foreign{99};
  TWorker Other([&] { Foreign = Port->ContinueRead(4, 9, P); });
  EXPECT_FALSE(Other.Wait(100));  // driver 9 waits for the reservation
  EXPECT_EQ(Foreign.load(), 99u);
  EXPECT_EQ(Port->ContinueRead(4, 7, P), 2u);
  EXPECT_EQ(P.PacketID, 2u);
  EXPECT_EQ(P.ReadIOResult, iorOK);
  EXPECT_EQ(P.Received, 7u);
  EXPECT_EQ(P.ToRead, 7u);
  EXPECT_EQ(P.ReadRetries, 1u);
  EXPECT_EQ(P.BufferToRead.ToVector(), Answer);
  EXPECT_TRUE(P.BufferToWrite.SharesWith(Request));
  EXPECT_EQ(P.WriteIOResult, iorOK);
  EXPECT_EQ(Port->GetRXBytes() - RX, 4);
  EXPECT_EQ(Port->GetTXBytes(), TX) << "the request was not sent again";

  // Nothing more comes: the read times out with what it had.
  EXPECT_TRUE(Port->Unlock(7));
  ASSERT_TRUE(Other.Wait(5000));
  EXPECT_EQ(Foreign.load(), 3u);
  EXPECT_EQ(P.ReadIOResult, iorTimeOut);
  EXPECT_EQ(P.Received, 7u);
  EXPECT_EQ(P.ToRead, 11u);
  EXPECT_EQ(P.BufferToRead.Length(), 11u);

  // A closed port refuses it and leaves the packet alone.
  Port->SetActive(false);
  EXPECT_EQ(Port->ContinueRead(2, 0, P), 0u);
  EXPECT_EQ(P.PacketID, 3u);
  EXPECT_EQ(P.ToRead, 11u);
}

// A silent device: all attempts are made, the port is purged when asked to,
// and the error reaches the main thread without the worker waiting for it.
TEST_F(SerialPort, SilentPeerTimesOutPurgesAndReportsOnce) {
  for (bool Clear : {true, false}) {
    SCOPED_TRACE(Clear ? "purge" : "no purge");
    Log.Events.clear();
    Port->SetClearBuffersOnCommErrors(Clear);
    const int Purges = Pty.Purges();
    const BYTES Request{0xF7, 3, 0, 0xFE, 0, 1, 0x90, 0x8C};
    TIOPacket P;
    long long Elapsed = 0;
    TWorker Worker([&] {
      const auto Start = Clock::now();
      Run(iocWriteRead, Request, 7, P);
      Elapsed = MsSince(Start);
    });
    // Not pumping: a raiser that waited for the main thread would hang here.
    ASSERT_TRUE(Worker.Wait(5000));
    EXPECT_EQ(P.ReadIOResult, iorTimeOut);
    EXPECT_EQ(P.ReadRetries, 3u);
    EXPECT_EQ(P.Received, 0u);
    EXPECT_GE(Elapsed, 3 * ReadBound(7));
    EXPECT_EQ(Log.Count("read:1"), 0u);

    ASSERT_TRUE(PumpUntil([&] { return Log.Count("read:1") == 1; }));
    EXPECT_EQ(Log.LastThread, std::this_thread::get_id());
    platform::CheckSynchronize(50);
    EXPECT_EQ(Log.Events.size(), 1u);
    EXPECT_EQ(Pty.Purges() - Purges, Clear ? 1 : 0);
    EXPECT_EQ(Pty.Read(8, 1000).size(), 8u);
  }
}

TEST_F(SerialPort, StaleInputIsNotTakenForTheAnswer) {
  Port->SetActive(false);
  TInputQueue Queue(Pty.SlavePath());
  ASSERT_TRUE(Queue.Valid());
  Open(4000);
  Pty.Write({0xEE, 0xEE, 0xEE});  // a late answer to an earlier request
  ASSERT_TRUE(Queue.WaitPending(3, 2000));
  const Bytes Answer{1, 3, 2, 0, 7};
  TWorker Peer([&] {
    if (Pty.Read(8, 2000).size() == 8) Pty.Write(Answer);
  });
  TIOPacket P;
  ASSERT_NE(Run(iocWriteRead, BYTES{1, 3, 0, 0, 0, 1, 0x84, 0x0A}, 5, P), 0u);
  ASSERT_TRUE(Peer.Wait(5000));
  EXPECT_EQ(P.ReadIOResult, iorOK);
  EXPECT_EQ(P.BufferToRead.ToVector(), Answer);
  EXPECT_EQ(Queue.Pending(), 0);
}

// The device vanishes (the other end of the line closes): whatever finds it
// fails, the port closes at once and says so on the main thread, disconnected
// before closed; a new line opens as usual.
TEST_F(SerialPort, LostDeviceClosesThePortAndReportsIt) {
  enum TFinder { ReadHalf, NextCommand, Discard };
  struct Case {
    const char* Name;
    TFinder Finder;
    bool OnWorker;
  } Cases[] = {
      {"read half waiting for the answer", ReadHalf, true},
      {"next command", NextCommand, false},
      {"discarding input", Discard, true},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TPty Line;
    ASSERT_TRUE(Line.Valid());
    Port->SetActive(false);
    Port->SetCOMPort(Line.SlavePath());
    Port->SetTimeout(5000);  // the read half outlasts the peer's close by far
    Port->SetActive(true);
    ASSERT_TRUE(Port->GetActive());
    const int Descriptors = OpenDescriptors();
    Log.Events.clear();

    TIOPacket P;
    std::uint32_t ID = 0;
    std::int32_t Discarded = 0;
    bool ActiveAfter = true;
    TWorker Peer([&] {
      if (C.Finder == ReadHalf) Line.Read(8, 5000);
      Line.Hangup();
    });
    if (C.Finder != ReadHalf) {
      ASSERT_TRUE(Peer.Wait(5000));
    }
    auto Find = [&] {
      if (C.Finder == Discard)
        Discarded = Port->DiscardUntilQuiet();
      else
        ID = Run(iocWriteRead, BYTES{1, 2, 3, 4, 5, 6, 7, 8}, 7, P);
      ActiveAfter = Port->GetActive();
    };
    if (C.OnWorker) {
      TWorker Finder(Find);
      ASSERT_TRUE(Finder.Wait(10000));  // not pumping: it never waits for the main thread
    } else {
      Find();
    }
    ASSERT_TRUE(Peer.Wait(5000));
    if (C.Finder == Discard) {
      EXPECT_EQ(Discarded, -1);
    } else {
      EXPECT_NE(ID, 0u);
      EXPECT_EQ(P.WriteIOResult, iorPortError);
      EXPECT_EQ(P.ReadIOResult, iorPortError);
    }
    EXPECT_FALSE(ActiveAfter);
    EXPECT_EQ(OpenDescriptors(), Descriptors - 2);  // the port's and the peer's
    EXPECT_EQ(Port->GetLastOSErrorNumber(), EIO);
    EXPECT_EQ(Port->GetLastOSErrorMessage(), "Input/output error");
    ASSERT_TRUE(PumpUntil([&] { return Log.Events.size() >= 2; }));
    EXPECT_EQ(Log.Events, (std::vector<std::string>{"disconnected", "closed"}));
    EXPECT_EQ(Log.LastThread, std::this_thread::get_id());
    EXPECT_EQ(Log.LastSender, Port.get());

    TIOPacket Q;
    EXPECT_EQ(Run(iocWrite, BYTES{1}, 0, Q), 0u);  // closed: not carried out

    // The same port opens on a line that is there.
    TPty Fresh;
    ASSERT_TRUE(Fresh.Valid());
    Port->SetCOMPort(Fresh.SlavePath());
    Port->SetActive(true);
    ASSERT_TRUE(Port->GetActive()) << Port->GetLastOSErrorMessage();
    TWorker Echo([&] { Fresh.Write(Fresh.Read(2, 5000)); });
    ASSERT_NE(Run(iocWriteRead, BYTES{0xF7, 8}, 2, Q), 0u);
    ASSERT_TRUE(Echo.Wait(5000));
    EXPECT_EQ(Q.ReadIOResult, iorOK);
    EXPECT_EQ(Q.BufferToRead.ToVector(), (Bytes{0xF7, 8}));
    Port->SetActive(false);
  }
}

TEST_F(SerialPort, DiscardUntilQuiet) {
  Port->SetActive(false);
  TInputQueue Queue(Pty.SlavePath());
  ASSERT_TRUE(Queue.Valid());
  Open(20000);
  // A quiet line is known to be quiet after one gap, long before Timeout.
  const auto Start = Clock::now();
  EXPECT_EQ(Port->DiscardUntilQuiet(), 0);
  EXPECT_LT(MsSince(Start), Port->GetTimeout() / 2);

  Pty.Write(Bytes(3000, 0x5A));
  ASSERT_TRUE(Queue.WaitPending(3000, 2000));
  EXPECT_EQ(Port->DiscardUntilQuiet(), 3000);
  EXPECT_EQ(Queue.Pending(), 0);
  EXPECT_TRUE(Port->GetActive());
  EXPECT_TRUE(Log.Events.empty());
}

// A byte every millisecond keeps a 1200-baud line (30 ms gap) from ever
// falling quiet: the discard gives up at Timeout, long before the drip ends.
TEST_F(SerialPort, DiscardOnADrippingLineEndsAtTimeout) {
  Port->SetActive(false);
  TInputQueue Queue(Pty.SlavePath());
  ASSERT_TRUE(Queue.Valid());
  Port->SetBaudRate(br1200);
  Open(100);
  std::atomic<bool> Stop{false};
  // 5000 bytes a millisecond or more apart: 5 s at the least.
  TWorker Drip([&] {
    for (int I = 0; I < 5000 && !Stop; ++I) {
      Pty.Write({0x55});
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  ASSERT_TRUE(Queue.WaitPending(1, 2000));
  const std::int32_t Discarded = Port->DiscardUntilQuiet();
  EXPECT_FALSE(Drip.Wait(0)) << "the discard lasted as long as the drip";
  Stop = true;
  ASSERT_TRUE(Drip.Wait(60000));
  EXPECT_GT(Discarded, 0);
}

TEST_F(SerialPort, WriteThatTheDeviceTakesAtOnceIsOk) {
  TIOPacket P;
  ASSERT_NE(Run(iocWrite, BYTES{0xF7, 6, 0, 0x20, 0, 5}, 0, P), 0u);
  EXPECT_EQ(P.WriteIOResult, iorOK);
  EXPECT_EQ(P.Written, 6u);
  EXPECT_EQ(P.ReadIOResult, iorNone);
  EXPECT_EQ(Pty.Read(6, 1000), (Bytes{0xF7, 6, 0, 0x20, 0, 5}));
  EXPECT_TRUE(Log.Events.empty());
  EXPECT_EQ(Port->GetTXBytes(), 6);
}

// A peer that takes nothing: the line fills up and the write gives up at its
// bound, drops what is still queued and reports it.
TEST_F(SerialPort, WriteThatCannotGoOutTimesOut) {
  const int Purges = Pty.Purges();
  const BYTES Flood(std::size_t{1} << 20);
  TIOPacket P;
  const auto Start = Clock::now();
  ASSERT_NE(Run(iocWrite, Flood, 0, P), 0u);
  // Its bound is Timeout, not 2 ms for each of the bytes (over half an hour).
  EXPECT_LT(MsSince(Start), Port->GetTimeout() + 10000);
  EXPECT_EQ(P.WriteIOResult, iorTimeOut);
  EXPECT_LT(P.Written, Flood.Length());
  EXPECT_EQ(Port->GetTXBytes(), P.Written);
  EXPECT_EQ(Log.Events, std::vector<std::string>{"write:1"});
  EXPECT_EQ(Pty.Purges() - Purges, 1);
}

TEST_F(SerialPort, PortNames) {
  const std::filesystem::path Dir =
      std::filesystem::temp_directory_path() / ("portnames-" + std::to_string(::getpid()));
  std::filesystem::create_directories(Dir);
  const std::string Link = (Dir / "line").string(), File = (Dir / "file").string();
  std::filesystem::create_symlink(Pty.SlavePath(), Link);
  std::ofstream(File) << "x";
  Port->SetActive(false);

  struct Case {
    std::string Name;
    bool Accepted;
    std::string Stored;
  } Cases[] = {
      {Pty.SlavePath(), true, Pty.SlavePath()},
      {Link, true, Link},
      {Pty.SlavePath().substr(5), true, Pty.SlavePath().substr(5)},
      {"(none)", true, ""},
      {"", true, ""},
      {File, false, ""},
      {Dir.string(), false, ""},
      {"/dev/null", false, ""},
      {(Dir / "missing").string(), false, ""},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    Port->SetCOMPort(Pty.SlavePath());
    if (C.Accepted) {
      EXPECT_NO_THROW(Port->SetCOMPort(C.Name));
      EXPECT_EQ(Port->GetCOMPort(), C.Stored);
    } else {
      try {
        Port->SetCOMPort(C.Name);
        ADD_FAILURE() << "accepted";
      } catch (const Exception& E) {
        EXPECT_STREQ(E.what(), (C.Name + ": Serial port does not exists!").c_str());
      }
      EXPECT_EQ(Port->GetCOMPort(), Pty.SlavePath());
    }
  }
  // Names that resolve to the device open it.
  for (const std::string& Name : {Link, Pty.SlavePath().substr(5)}) {
    Port->SetCOMPort(Name);
    Port->SetActive(true);
    EXPECT_TRUE(Port->GetActive()) << Name;
    Port->SetActive(false);
  }
  Port->SetAcceptAnyPortName(true);
  EXPECT_NO_THROW(Port->SetCOMPort("no such line"));
  EXPECT_EQ(Port->GetCOMPort(), "no such line");
  std::filesystem::remove_all(Dir);
}

// Every way opening can fail leaves the port closed, says why, reports it
// and keeps no descriptor.
TEST_F(SerialPort, FailedOpensLeaveThePortClosed) {
  const std::string File =
      std::filesystem::temp_directory_path() / ("notaport-" + std::to_string(::getpid()));
  std::ofstream(File) << "x";
  struct Case {
    std::string Name;
    bool AnyName;
    int Error;
  } Cases[] = {
      {Pty.SlavePath(), false, EBUSY},  // held by the fixture's port
      {"", false, ENOENT},
      {"/dev/no-such-line", true, ENOENT},
      {File, true, ENOTTY},
  };
  const int Descriptors = OpenDescriptors();
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TEventLog Second;
    TSerialPortDriver Other(nullptr);
    Second.Attach(Other);
    Other.SetAcceptAnyPortName(C.AnyName);
    Other.SetCOMPort(C.Name);
    Other.SetActive(true);
    EXPECT_FALSE(Other.GetActive());
    EXPECT_EQ(Other.GetLastOSErrorNumber(), C.Error) << Other.GetLastOSErrorMessage();
    EXPECT_EQ(Second.Events, std::vector<std::string>{"openerror"});
    TIOPacket P;
    EXPECT_EQ(Other.IOCommandSync(iocWrite, 1, BYTES{1}, 0, 0, 0, &P, nullptr, nullptr), 0u);
    EXPECT_EQ(P.PacketID, 0u);
  }
  EXPECT_EQ(OpenDescriptors(), Descriptors);
  std::filesystem::remove(File);
}

// Run in a child process by the test below.
TEST(SerialPortProbe, OpenFromAnotherProcess) {
  const char* Name = std::getenv("TARNVIK_PROBE_PORT");
  if (Name == nullptr) GTEST_SKIP() << "runs only as a child of HeldDeviceIsBusyForOtherProcesses";
  TSerialPortDriver Port(nullptr);
  Port.SetCOMPort(Name);
  Port.SetActive(true);
  EXPECT_EQ(Port.GetActive(), std::string(std::getenv("TARNVIK_PROBE_EXPECT")) == "open");
}

int RunProbe(const std::string& PortName, const char* Expect) {
  std::vector<std::string> Env;
  for (char** E = environ; *E != nullptr; ++E) Env.emplace_back(*E);
  Env.push_back("TARNVIK_PROBE_PORT=" + PortName);
  Env.push_back(std::string("TARNVIK_PROBE_EXPECT=") + Expect);
  std::vector<char*> EnvP;
  for (auto& E : Env) EnvP.push_back(E.data());
  EnvP.push_back(nullptr);
  std::string Self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string Filter = "--gtest_filter=SerialPortProbe.OpenFromAnotherProcess";
  std::string Brief = "--gtest_brief=1";
  char* Argv[] = {Self.data(), Filter.data(), Brief.data(), nullptr};
  pid_t Pid = 0;
  if (::posix_spawn(&Pid, Self.c_str(), nullptr, nullptr, Argv, EnvP.data()) != 0) return -1;
  const int PidFd = static_cast<int>(::syscall(SYS_pidfd_open, Pid, 0));
  if (PidFd >= 0) {
    pollfd P{PidFd, POLLIN, 0};
    if (::poll(&P, 1, 20000) != 1) ::kill(Pid, SIGKILL);
    ::close(PidFd);
  }
  int Status = 0;
  ::waitpid(Pid, &Status, 0);
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

TEST_F(SerialPort, HeldDeviceIsBusyForOtherProcesses) {
  EXPECT_EQ(RunProbe(Pty.SlavePath(), "busy"), 0);
  Port->SetActive(false);
  EXPECT_EQ(RunProbe(Pty.SlavePath(), "open"), 0);
}

// Privilege lets an open past another holder's TIOCEXCL; the port keeps off
// such a device all the same, and clears only the exclusivity it set.
TEST_F(SerialPort, DeviceHeldExclusivelyIsBusy) {
  Port->SetActive(false);
  const int Holder = ::open(Pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(Holder, 0);
  auto Exclusive = [&] {
    int On = -1;
    ::ioctl(Holder, TIOCGEXCL, &On);
    return On;
  };
  ASSERT_EQ(::ioctl(Holder, TIOCEXCL), 0);
  Log.Events.clear();
  Port->SetActive(true);
  EXPECT_FALSE(Port->GetActive());
  EXPECT_EQ(Port->GetLastOSErrorNumber(), EBUSY);
  EXPECT_EQ(Log.Events, std::vector<std::string>{"openerror"});
  EXPECT_EQ(Exclusive(), 1);  // the holder's, untouched

  ASSERT_EQ(::ioctl(Holder, TIOCNXCL), 0);
  Port->SetActive(true);
  ASSERT_TRUE(Port->GetActive()) << Port->GetLastOSErrorMessage();
  EXPECT_EQ(Exclusive(), 1);  // now the port's
  Port->SetActive(false);
  EXPECT_EQ(Exclusive(), 0);
  ::close(Holder);
}

TEST_F(SerialPort, SettingsCannotChangeWhileOpen) {
  const std::function<void()> Setters[] = {
      [&] { Port->SetCOMPort("(none)"); }, [&] { Port->SetTimeout(5); },
      [&] { Port->SetWriteReadDelay(7); }, [&] { Port->SetBaudRate(br9600); },
      [&] { Port->SetStopBits(sb2); },     [&] { Port->SetParidade(spEven); },
      [&] { Port->SetDataBits(db7); },
  };
  const std::string Mode = Port->BuildModeString();
  for (const auto& Set : Setters) {
    try {
      Set();
      ADD_FAILURE() << "accepted while open";
    } catch (const Exception& E) {
      EXPECT_STREQ(E.what(), "Cannot change the communication port properties while it's active!");
    }
  }
  EXPECT_EQ(Port->GetCOMPort(), Pty.SlavePath());
  EXPECT_EQ(Port->GetTimeout(), 100);
  EXPECT_EQ(Port->GetWriteReadDelay(), 0);
  EXPECT_EQ(Port->BuildModeString(), Mode);
  // These two may change at any time.
  Port->SetBackupPortSettings(true);
  Port->SetAcceptAnyPortName(true);
}

TEST(SerialPortSettings, ModeStringTimeoutsAndValidation) {
  TSerialPortDriver Port(nullptr);
  EXPECT_EQ(Port.BuildModeString(), "baud=19200 parity=N stop=1 data=8");
  Port.SetBaudRate(br9600);
  EXPECT_EQ(Port.BuildModeString(), "baud=9600 parity=N stop=1 data=8");
  Port.SetBaudRate(br115200);
  Port.SetParidade(spOdd);
  Port.SetStopBits(sb2);
  Port.SetDataBits(db5);
  EXPECT_EQ(Port.BuildModeString(), "baud=115200 parity=O stop=2 data=5");

  for (int T : {100, 2000}) {
    Port.SetTimeout(T);
    const TSerialTimeouts D = Port.GetDeviceTimeouts();
    EXPECT_EQ(D.ReadIntervalTimeout, T);
    EXPECT_EQ(D.ReadTotalTimeoutMultiplier, 2);
    EXPECT_EQ(D.ReadTotalTimeoutConstant, T / 4);
    EXPECT_EQ(D.WriteTotalTimeoutMultiplier, 2);
    EXPECT_EQ(D.WriteTotalTimeoutConstant, T / 4);
  }
  EXPECT_FALSE(Port.SettingsAreValid());  // no port chosen
}

TEST(SerialPortSettings, InterFrameGapIsThreeAndAHalfCharacters) {
  struct Case {
    TSerialBaudRate Baud;
    TSerialParity Parity;
    TSerialStopBits Stop;
    TSerialDataBits Data;
    std::int32_t Gap;
  } Cases[] = {
      {br9600, spNone, sb1, db8, 4},    // 10 bits: 3.65 ms
      {br1200, spEven, sb2, db8, 35},   // 12 bits: 35 ms exactly
      {br110, spOdd, sb1, db7, 319},    // 10 bits: 318.2 ms
      {br300, spNone, sb1, db5, 82},    // 7 bits: 81.7 ms
      {br19200, spNone, sb1, db8, 2},   // 1.8 ms
      {br115200, spNone, sb1, db8, 2},  // 0.3 ms
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(testing::Message() << C.Baud << C.Parity << C.Stop << C.Data);
    TSerialPortDriver Port(nullptr);
    Port.SetBaudRate(C.Baud);
    Port.SetParidade(C.Parity);
    Port.SetStopBits(C.Stop);
    Port.SetDataBits(C.Data);
    EXPECT_EQ(Port.GetInterFrameGap(), C.Gap);
  }
}

// Values outside their lists, and names that could not be opened as written,
// are refused and the old setting stays.
TEST(SerialPortSettings, OutOfListSettingsAreRefused) {
  TPty Pty;
  ASSERT_TRUE(Pty.Valid());
  TSerialPortDriver Port(nullptr);
  Port.SetCOMPort(Pty.SlavePath());
  Port.SetBaudRate(br9600);
  Port.SetParidade(spEven);
  Port.SetStopBits(sb2);
  Port.SetDataBits(db7);
  // The name names the slave up to the NUL, and what() ends there too.
  const std::string NulName = Pty.SlavePath() + std::string(1, '\0') + "1";
  const std::string BadName = (NulName + ": Serial port does not exists!").c_str();
  struct Case {
    const char* Name;
    std::function<void()> Set;
    bool Mode, AnyName;
  } Cases[] = {
      {"baud rate 99", [&] { Port.SetBaudRate(static_cast<TSerialBaudRate>(99)); }, true, false},
      {"baud rate -1", [&] { Port.SetBaudRate(static_cast<TSerialBaudRate>(-1)); }, true, false},
      {"stop bits 2", [&] { Port.SetStopBits(static_cast<TSerialStopBits>(2)); }, true, false},
      {"parity 3", [&] { Port.SetParidade(static_cast<TSerialParity>(3)); }, true, false},
      {"data bits 4", [&] { Port.SetDataBits(static_cast<TSerialDataBits>(4)); }, true, false},
      {"data bits -1", [&] { Port.SetDataBits(static_cast<TSerialDataBits>(-1)); }, true, false},
      {"NUL in the name", [&] { Port.SetCOMPort(NulName); }, false, false},
      {"NUL in the name, any name taken", [&] { Port.SetCOMPort(NulName); }, false, true},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    Port.SetAcceptAnyPortName(C.AnyName);
    EXPECT_EQ(testsupport::ExceptionMessage(C.Set), C.Mode ? "Invalid mode!" : BadName);
    if (C.Mode) {
      EXPECT_EQ(Port.GetLastOSErrorNumber(), EINVAL);
    }
    EXPECT_EQ(Port.GetCOMPort(), Pty.SlavePath());
    EXPECT_EQ(Port.GetBaudRate(), br9600);
    EXPECT_EQ(Port.GetParidade(), spEven);
    EXPECT_EQ(Port.GetStopBits(), sb2);
    EXPECT_EQ(Port.GetDataBits(), db7);
  }
}

TEST_F(SerialPort, BackupSettingsAreRestoredOnClose) {
  Port->SetActive(false);
  auto LineSettings = [&](termios* Set) {
    termios T{};
    const int Fd = ::open(Pty.SlavePath().c_str(), O_RDWR | O_NOCTTY);
    if (Set != nullptr) ::tcsetattr(Fd, TCSANOW, Set);
    ::tcgetattr(Fd, &T);
    ::close(Fd);
    return T;
  };
  termios Before = LineSettings(nullptr);
  cfsetspeed(&Before, B2400);
  Before.c_lflag |= ECHO;
  LineSettings(&Before);

  for (bool Backup : {false, true}) {
    SCOPED_TRACE(Backup);
    LineSettings(&Before);
    Port->SetBackupPortSettings(Backup);
    Port->SetActive(true);
    ASSERT_TRUE(Port->GetActive());
    Port->SetActive(false);
    const termios After = LineSettings(nullptr);
    EXPECT_EQ(cfgetospeed(&After), Backup ? B2400 : B19200);
    EXPECT_EQ((After.c_lflag & ECHO) != 0, Backup);
  }
}

TEST_F(SerialPort, OpeningAndClosingAreReportedEveryTime) {
  Log.Events.clear();
  Port->SetActive(true);  // already open: the device is not touched
  EXPECT_TRUE(Port->GetActive());
  Port->SetActive(false);
  Port->SetActive(false);
  EXPECT_EQ(Log.Events, (std::vector<std::string>{"opened", "closed", "closed"}));
  EXPECT_EQ(Log.LastSender, Port.get());
}

}  // namespace
