// The whole stack (TSerialPortDriver + TModBusRTUDriver + TPLCTagNumber)
// against peers nobody here wrote: the pymodbus slave and the simulator,
// each on a virtual serial pair.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include "commport/SerialPortDriver.h"
#include "modbus/ModBusRTUDriver.h"
#include "platform/MainThread.h"
#include "tags/PLCTagNumber.h"
#include "tests/common/Pump.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;
using Clock = std::chrono::steady_clock;

namespace {

struct TTagSetup {
  int Address;
  int ReadFunction;
  int WriteFunction = 0;
  TTagType Type = pttDefault;
  bool AutoRead = false;
  int UpdateTime = 1000;
};

// Port, driver and tags on one end of a line.
class TStack {
 public:
  explicit TStack(const std::string& PortName, int Timeout = 1000) {
    Port.SetCOMPort(PortName);
    Port.SetBaudRate(br9600);
    Port.SetTimeout(Timeout);
    Port.SetWriteReadDelay(0);
    Port.SetActive(true);
    Driver.SetCommunicationPort(&Port);
  }
  ~TStack() {
    Tags.clear();
    Port.SetActive(false);
  }
  TPLCTagNumber& Tag(const TTagSetup& S) {
    auto T = std::make_unique<TPLCTagNumber>(nullptr);
    T->SetAutoRead(S.AutoRead);
    T->SetPLCStation(247);
    T->SetMemAddress(static_cast<std::uint32_t>(S.Address));
    T->SetMemReadFunction(static_cast<std::uint32_t>(S.ReadFunction));
    T->SetMemWriteFunction(static_cast<std::uint32_t>(S.WriteFunction));
    T->SetUpdateTime(S.UpdateTime);
    T->SetTagType(S.Type);
    T->SetProtocolDriver(&Driver);
    Tags.push_back(std::move(T));
    return *Tags.back();
  }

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
  static void TearDownTestSuite() {
    delete Slave;
    delete Pair;
    Slave = nullptr;
    Pair = nullptr;
  }
  void SetUp() override {
    RequirePeers();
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
  const struct {
    TTagSetup Tag;
    double Value;
  } Cases[] = {
      {{4, 1}, 1},
      {{3, 1}, 0},
      {{6, 2}, 1},
      {{7, 2}, 0},
      {{10, 3}, 1010},
      {{254, 3}, 12},
      {{5, 4}, 2005},
      {{299, 4}, 2299},
      {{20, 1, 0, pttByte}, 0x24},  // coils 20..27, first in the low bit: 22 and 25 are on
  };
  for (const auto& C : Cases) {
    TPLCTagNumber& T = Stack->Tag(C.Tag);
    T.Read();
    EXPECT_EQ(T.GetLastSyncReadStatus(), ioOk) << C.Tag.ReadFunction << "@" << C.Tag.Address;
    EXPECT_EQ(T.GetValue(), C.Value) << C.Tag.ReadFunction << "@" << C.Tag.Address;
  }
}

TEST_F(PymodbusTest, StatusAndDiagnostics) {
  // Registered, so that the driver keeps a record of the station.
  TPLCTagNumber& Status = Stack->Tag({0, 7, 0, pttDefault, true});
  Status.Read();
  EXPECT_EQ(Status.GetLastSyncReadStatus(), ioOk);
  double Value = -1;
  TDateTime Stamp = 0;
  TProtocolIOResult Last = ioNone;
  ASSERT_TRUE(Stack->Driver.GetStatus07(247, Value, Stamp, Last));
  EXPECT_EQ(Last, ioOk);
  EXPECT_EQ(Value, 0);

  TPLCTagNumber& Echo = Stack->Tag({0, 8});
  Echo.Read();
  EXPECT_EQ(Echo.GetLastSyncReadStatus(), ioOk);
}

TEST_F(PymodbusTest, WritesOfEveryWriteFunctionReadBack) {
  const struct {
    TTagSetup Tag;
    double Value;
  } Cases[] = {
      {{10, 1, 5}, 1},
      {{13, 1, 5}, 0},  // was on
      {{40, 1, 15, pttByte}, 0xA5},
      {{40, 3, 6}, 4321},
      {{41, 3, 6, pttSmallInt}, -2},
      {{50, 3, 16, pttDWord}, 0x12345678},
  };
  for (const auto& C : Cases) {
    TPLCTagNumber& Writer = Stack->Tag(C.Tag);
    Writer.Write(C.Value);
    EXPECT_EQ(Writer.GetLastSyncWriteStatus(), ioOk) << C.Tag.WriteFunction << "@" << C.Tag.Address;
    TTagSetup ReadSetup = C.Tag;
    ReadSetup.WriteFunction = 0;
    TPLCTagNumber& Reader = Stack->Tag(ReadSetup);
    Reader.Read();
    EXPECT_EQ(Reader.GetLastSyncReadStatus(), ioOk);
    EXPECT_EQ(Reader.GetValue(), C.Value) << C.Tag.WriteFunction << "@" << C.Tag.Address;
  }
}

TEST_F(PymodbusTest, ExceptionAnswerIsReported) {
  TPLCTagNumber& T = Stack->Tag({400, 3, 6});
  T.Read();
  EXPECT_EQ(T.GetLastSyncReadStatus(), ioIllegalRegAddress);
  T.Write(1.0);
  EXPECT_EQ(T.GetLastSyncWriteStatus(), ioIllegalRegAddress);
  // The line is in step afterwards.
  TPLCTagNumber& Good = Stack->Tag({1, 3});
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
      {{1, 1, 0, pttDefault, true, 100}, 1},
      {{8, 2, 0, pttDefault, true, 100}, 1},
      {{12, 3, 0, pttDefault, true, 100}, 1012},
      {{16, 3, 0, pttDefault, true, 100}, 1016},  // shares a block with 12
      {{3, 4, 0, pttDefault, true, 100}, 2003},
  };
  std::vector<TPLCTagNumber*> Tags;
  TChangeListener Listener;
  for (const auto& C : Cases) {
    Tags.push_back(&Stack->Tag(C.Tag));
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
  EXPECT_GE(Listener.Changes, static_cast<int>(Tags.size()));
  EXPECT_FALSE(Listener.OffMainThread);
  for (auto* T : Tags) T->RemoveCallBacks(&Listener);
}

TEST(SilentSlaveTest, GivesAnEmptyPacketWithinTheTimeBound) {
  RequirePeers();
  TVirtualSerialPair Pair;
  TPymodbusSlave Slave(Pair.EndB(), true);
  TStack Stack(Pair.EndA(), 100);
  TPLCTagNumber& T = Stack.Tag({10, 3});
  const auto Start = Clock::now();
  T.Read();
  const auto Took = Clock::now() - Start;
  EXPECT_EQ(T.GetLastSyncReadStatus(), ioEmptyPacket);
  // 3 tries of 2 ms a byte + Timeout div 4 for the first 3 bytes: about 100 ms.
  EXPECT_LT(Took, std::chrono::seconds(1));
}

TEST(SimulatorTest, VersionTagReadsTwelve) {
  RequirePeers();
  TSimulator Sim;
  TStack Stack(Sim.Port());
  TPLCTagNumber& Version = Stack.Tag({254, 3});
  Version.Read();
  EXPECT_EQ(Version.GetLastSyncReadStatus(), ioOk);
  EXPECT_EQ(Version.GetValue(), 12);
}

}  // namespace
