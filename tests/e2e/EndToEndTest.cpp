// The whole stack (TSerialPortDriver + TModBusRTUDriver + TPLCTagNumber)
// against peers nobody here wrote: the pymodbus slave and the simulator,
// each on a virtual serial pair.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "commport/SerialPortDriver.h"
#include "modbus/ModBusRTUDriver.h"
#include "platform/MainThread.h"
#include "tags/PLCTagNumber.h"
#include "tests/common/Pump.h"
#include "tests/common/TagSetup.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;
using Clock = std::chrono::steady_clock;

namespace {

// Port, driver and tags on one end of a line.
class TStack {
 public:
  // The settings go in before SetActive opens the port, and the driver is attached last. Whether
  // the port opened is left to the caller to ask through GetActive.
  explicit TStack(const std::string& PortName, int Timeout = 1000) {
    Port.SetCOMPort(PortName);
    Port.SetBaudRate(br9600);
    Port.SetTimeout(Timeout);
    Port.SetWriteReadDelay(0);
    Port.SetActive(true);
    Driver.SetCommunicationPort(&Port);
  }
  // The tags go first, while the driver they registered with still exists, and the port closes
  // after them.
  ~TStack() {
    Tags.clear();
    Port.SetActive(false);
  }
  // The stack owns the tag. The reference survives later calls, because a growing vector moves the
  // pointers and leaves the tags where they are.
  TPLCTagNumber& Tag(const TTagSetup& S) {
    Tags.push_back(MakeTag(&Driver, S));
    return *Tags.back();
  }

  // The order of these members matters: they are destroyed in reverse, so the driver goes before
  // the port it points to.
  TSerialPortDriver Port{nullptr};
  TModBusRTUDriver Driver{nullptr};
  std::vector<std::unique_ptr<TPLCTagNumber>> Tags;
};

void RequirePeers() {
  const std::string Missing = MissingPeers();
  // Never a skip: the setup script installs the peers, and a run without
  // them has not tested the stack.
  ASSERT_EQ(Missing, "") << "end-to-end peers missing (run scripts/setup)";
}

// One pymodbus slave for the suite: it takes a while to start.
class PymodbusTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!MissingPeers().empty()) return;
    Pair = new TVirtualSerialPair();
    Slave = new TPymodbusSlave(Pair->EndB());
  }
  // The slave goes before the line it listens on. Deleting null is harmless, so this also fits a
  // suite whose peers never started.
  static void TearDownTestSuite() {
    delete Slave;
    delete Pair;
    Slave = nullptr;
    Pair = nullptr;
  }
  void SetUp() override {
    RequirePeers();
    // A failed ASSERT inside RequirePeers returns from that helper alone, so SetUp needs its own
    // check before it uses Pair.
    ASSERT_NE(Slave, nullptr);
    Stack = std::make_unique<TStack>(Pair->EndA());
    ASSERT_TRUE(Stack->Port.GetActive()) << Stack->Port.GetLastOSErrorMessage();
  }
  void TearDown() override { Stack.reset(); }

  static TVirtualSerialPair* Pair;
  static TPymodbusSlave* Slave;
  std::unique_ptr<TStack> Stack;
};
TVirtualSerialPair* PymodbusTest::Pair = nullptr;
TPymodbusSlave* PymodbusTest::Slave = nullptr;

TEST_F(PymodbusTest, ReadsOfEveryReadFunction) {
  // In these rows holding register n reads 1000 + n (10 gives 1010) and input register n reads
  // 2000 + n (299 gives 2299); holding register 254 stands apart with 12.
  const struct {
    TTagSetup Tag;
    double Value;
  } Cases[] = {
      {{.Address = 4, .ReadFunction = 1}, 1},
      {{.Address = 3, .ReadFunction = 1}, 0},
      {{.Address = 6, .ReadFunction = 2}, 1},
      {{.Address = 7, .ReadFunction = 2}, 0},
      {{.Address = 10, .ReadFunction = 3}, 1010},
      {{.Address = 254, .ReadFunction = 3}, 12},
      {{.Address = 5, .ReadFunction = 4}, 2005},
      {{.Address = 299, .ReadFunction = 4}, 2299},
      // Coils 20..27, first in the low bit: 22 and 25 are on.
      {{.Address = 20, .ReadFunction = 1, .Type = pttByte}, 0x24},
  };
  for (const auto& C : Cases) {
    TPLCTagNumber& T = Stack->Tag(C.Tag);
    T.Read();
    // The status carries the rows that expect 0: an unread tag also shows 0, so the value alone
    // would not prove a read.
    EXPECT_EQ(T.GetLastSyncReadStatus(), ioOk) << C.Tag.ReadFunction << "@" << C.Tag.Address;
    EXPECT_EQ(T.GetValue(), C.Value) << C.Tag.ReadFunction << "@" << C.Tag.Address;
  }
}

TEST_F(PymodbusTest, StatusAndDiagnostics) {
  // Registered, so that the driver keeps a record of the station.
  TPLCTagNumber& Status = Stack->Tag({.ReadFunction = 7, .AutoRead = true});
  Status.Read();
  EXPECT_EQ(Status.GetLastSyncReadStatus(), ioOk);
  // The start values differ from the expected ones, so a call that filled nothing in would show.
  double Value = -1;
  TDateTime Stamp = 0;
  TProtocolIOResult Last = ioNone;
  ASSERT_TRUE(Stack->Driver.GetStatus07(247, Value, Stamp, Last));
  EXPECT_EQ(Last, ioOk);
  EXPECT_EQ(Value, 0);

  TPLCTagNumber& Echo = Stack->Tag({.ReadFunction = 8});
  Echo.Read();
  EXPECT_EQ(Echo.GetLastSyncReadStatus(), ioOk);
}

TEST_F(PymodbusTest, WritesOfEveryWriteFunctionReadBack) {
  // The slave outlives the test and keeps what is written, so these addresses stay clear of those
  // the other tests read through the same function. 0xA5 switches on coils 40, 42, 45 and 47; the
  // DWord fills registers 50 and 51.
  const struct {
    TTagSetup Tag;
    double Value;
  } Cases[] = {
      {{.Address = 10, .ReadFunction = 1, .WriteFunction = 5}, 1},
      {{.Address = 13, .ReadFunction = 1, .WriteFunction = 5}, 0},  // was on
      {{.Address = 40, .ReadFunction = 1, .WriteFunction = 15, .Type = pttByte}, 0xA5},
      {{.Address = 40, .WriteFunction = 6}, 4321},
      {{.Address = 41, .WriteFunction = 6, .Type = pttSmallInt}, -2},
      {{.Address = 50, .WriteFunction = 16, .Type = pttDWord}, 0x12345678},
  };
  for (const auto& C : Cases) {
    TPLCTagNumber& Writer = Stack->Tag(C.Tag);
    Writer.Write(C.Value);
    EXPECT_EQ(Writer.GetLastSyncWriteStatus(), ioOk) << C.Tag.WriteFunction << "@" << C.Tag.Address;
    // A second tag without a write function reads the value back, so the comparison rests on the
    // slave's answer and not on what the writer tag remembers.
    TTagSetup ReadSetup = C.Tag;
    ReadSetup.WriteFunction = 0;
    TPLCTagNumber& Reader = Stack->Tag(ReadSetup);
    Reader.Read();
    EXPECT_EQ(Reader.GetLastSyncReadStatus(), ioOk);
    EXPECT_EQ(Reader.GetValue(), C.Value) << C.Tag.WriteFunction << "@" << C.Tag.Address;
  }
}

TEST_F(PymodbusTest, ExceptionAnswerIsReported) {
  TPLCTagNumber& T = Stack->Tag({.Address = 400, .WriteFunction = 6});
  T.Read();
  EXPECT_EQ(T.GetLastSyncReadStatus(), ioIllegalRegAddress);
  T.Write(1.0);
  EXPECT_EQ(T.GetLastSyncWriteStatus(), ioIllegalRegAddress);
  // The line is in step afterwards.
  TPLCTagNumber& Good = Stack->Tag({.Address = 1});
  Good.Read();
  EXPECT_EQ(Good.GetLastSyncReadStatus(), ioOk);
  EXPECT_EQ(Good.GetValue(), 1001);
}

// Listens on the main thread only.
class TChangeListener : public IHMITagInterface {
 public:
  int Changes = 0;
  bool OffMainThread = false;
  void HandleReadSuccess() override {}
  void HandleReadFailure() override {}
  void HandleWriteSuccess() override {}
  void HandleWriteFailure() override {}
  // The flag stays set once a change arrives on another thread, so one stray call among many is
  // enough to fail the test.
  void HandleValueChange(TTag*) override {
    ++Changes;
    if (!platform::IsMainThread()) OffMainThread = true;
  }
  void HandleTagDestroying(TTag*) override {}
};

TEST_F(PymodbusTest, BackgroundScanDeliversValuesOnTheMainThread) {
  const struct {
    TTagSetup Tag;
    double Value;
  } Cases[] = {
      {{.Address = 1, .ReadFunction = 1, .AutoRead = true, .UpdateTime = 100}, 1},
      {{.Address = 8, .ReadFunction = 2, .AutoRead = true, .UpdateTime = 100}, 1},
      {{.Address = 12, .AutoRead = true, .UpdateTime = 100}, 1012},
      {{.Address = 16, .AutoRead = true, .UpdateTime = 100}, 1016},  // shares a block with 12
      {{.Address = 3, .ReadFunction = 4, .AutoRead = true, .UpdateTime = 100}, 2003},
  };
  std::vector<TPLCTagNumber*> Tags;
  TChangeListener Listener;
  for (const auto& C : Cases) {
    Tags.push_back(&Stack->Tag(C.Tag));
    // The listener is a local of the test while the tags live in the stack, so it has to be taken
    // off again before the test returns.
    Tags.back()->AddCallBacks(&Listener);
  }
  auto AllIn = [&] {
    for (std::size_t i = 0; i < Tags.size(); ++i)
      if (Tags[i]->GetValue() != Cases[i].Value) return false;
    return true;
  };
  EXPECT_TRUE(testsupport::PumpUntil(AllIn, 10000));
  for (std::size_t i = 0; i < Tags.size(); ++i) {
    EXPECT_EQ(Tags[i]->GetValue(), Cases[i].Value) << i;
    EXPECT_EQ(Tags[i]->GetLastASyncReadStatus(), ioOk) << i;
    EXPECT_TRUE(Tags[i]->GetValidTag()) << i;
  }
  // The expected values all differ from the 0 a tag starts with, so each tag must have reported at
  // least one change.
  EXPECT_GE(Listener.Changes, static_cast<int>(Tags.size()));
  EXPECT_FALSE(Listener.OffMainThread);
  for (auto* T : Tags) T->RemoveCallBacks(&Listener);
}

// Ends the test program should a request never get the line: a hang is
// reported as such rather than waiting for the suite's time-out.
class TWatchdog {
 public:
  TWatchdog(std::chrono::seconds Bound, const char* What)
      : FThread([this, Bound, What] {
          std::unique_lock<std::mutex> L(FLock);
          if (!FDone.wait_for(L, Bound, [this] { return FStopped; })) {
            std::fprintf(stderr, "watchdog: %s did not end within %lld s\n", What,
                         static_cast<long long>(Bound.count()));
            std::_Exit(1);
          }
        }) {}
  ~TWatchdog() {
    {
      std::lock_guard<std::mutex> L(FLock);
      FStopped = true;
    }
    FDone.notify_one();
    FThread.join();
  }

 private:
  std::mutex FLock;
  std::condition_variable FDone;
  bool FStopped = false;
  std::thread FThread;
};

// Counts the background reads that begin while one of the test's requests
// waits for the line.
class TCountingDriver : public TModBusRTUDriver {
 public:
  TCountingDriver() : TModBusRTUDriver(nullptr) {}
  ~TCountingDriver() override { BeforeDestruction(); }
  std::atomic<bool> Asking{false};
  std::atomic<int> ScanReads{0}, ScanReadsWhileAsked{0};

 protected:
  TProtocolIOResult DoRead(const TTagRec& TagRec, TArrayOfDouble& Values, bool Sync) override {
    if (Sync)
      Asking = false;
    else if (++ScanReads, Asking.load())
      ++ScanReadsWhileAsked;
    return TModBusRTUDriver::DoRead(TagRec, Values, Sync);
  }
};

TEST(ScanBesideRequestsTest, ARequestWaitsForTheExchangeInFlightOnly) {
  RequirePeers();
  TVirtualSerialPair Pair;
  TPymodbusSlave Slave(Pair.EndB());
  TSerialPortDriver Port(nullptr);
  Port.SetCOMPort(Pair.EndA());
  Port.SetBaudRate(br9600);
  // The program's pause between request and answer makes each exchange
  // last long enough for every other thread to come by meanwhile.
  Port.SetWriteReadDelay(100);
  Port.SetActive(true);
  ASSERT_TRUE(Port.GetActive()) << Port.GetLastOSErrorMessage();
  TCountingDriver Driver;
  Driver.SetCommunicationPort(&Port);
  // The driver's default: the scan never leaves the line idle.
  ASSERT_TRUE(Driver.GetReadSomethingAlways());
  // Four blocks of coils and four of inputs, too far apart to share a read.
  std::vector<std::unique_ptr<TPLCTagNumber>> Tags;
  for (int Address = 0; Address < 200; Address += 60)
    for (int Fn : {1, 2})
      Tags.push_back(
          MakeTag(&Driver, {.Address = Address, .ReadFunction = Fn, .AutoRead = true, .UpdateTime = 250}));
  ASSERT_TRUE(testsupport::PumpUntil([&] { return Driver.ScanReads.load() >= 8; }, 20000));
  auto A = MakeTag(&Driver, {.Address = 20});
  auto B = MakeTag(&Driver, {.Address = 21});
  constexpr int Requests = 20;
  {
    // Starved, a request would never end: that is reported as such.
    TWatchdog Watch(std::chrono::seconds(120), "twenty requests beside the scan");
    for (int i = 0; i < Requests; ++i) {
      TPLCTagNumber& T = i % 2 == 0 ? *A : *B;
      Driver.Asking = true;
      T.Read();
      ASSERT_EQ(T.GetLastSyncReadStatus(), ioOk) << i;
      ASSERT_EQ(T.GetValue(), i % 2 == 0 ? 1020 : 1021) << i;
      // The values the scan delivered meanwhile, as a program's loop would.
      platform::CheckSynchronize(0);
    }
  }
  // A request waits for the block on the line when it asks, not for the
  // rest of the cycle: at most one background read begins meanwhile (it
  // had passed its look at the line just before the request asked).
  EXPECT_LE(Driver.ScanReadsWhileAsked.load(), Requests);
  Tags.clear();
  A.reset();
  B.reset();
  Port.SetActive(false);
}

TEST(SilentSlaveTest, GivesAnEmptyPacketWithinTheTimeBound) {
  RequirePeers();
  TVirtualSerialPair Pair;
  TPymodbusSlave Slave(Pair.EndB(), true);
  // With a Timeout of 100, one try for the first 3 bytes lasts 3 * 2 + 100 / 4 = 31 ms, and three
  // tries about 93 ms.
  TStack Stack(Pair.EndA(), 100);
  TPLCTagNumber& T = Stack.Tag({.Address = 10});
  const auto Start = Clock::now();
  T.Read();
  const auto Took = Clock::now() - Start;
  // An empty packet means that not one byte came; an answer cut short gives ioTimeOut instead.
  EXPECT_EQ(T.GetLastSyncReadStatus(), ioEmptyPacket);
  // 3 tries of 2 ms a byte + Timeout div 4 for the first 3 bytes: about
  // 100 ms, far under this bound.
  EXPECT_LT(Took, std::chrono::seconds(10));
}

TEST(SimulatorTest, VersionTagReadsTwelve) {
  RequirePeers();
  TSimulator Sim;
  // Declared after the simulator, so the port closes before the simulator goes.
  TStack Stack(Sim.Port());
  TPLCTagNumber& Version = Stack.Tag({.Address = 254});
  Version.Read();
  EXPECT_EQ(Version.GetLastSyncReadStatus(), ioOk);
  EXPECT_EQ(Version.GetValue(), 12);
}

}  // namespace
