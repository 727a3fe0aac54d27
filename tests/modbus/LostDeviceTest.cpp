// A device that goes away while its tags are scanned: the port closes, the
// tags learn it, the scan stops spinning, and the device coming back on
// another pseudo-terminal is read again.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <thread>

#include "commport/SerialPortDriver.h"
#include "tests/common/ContextSwitches.h"
#include "tests/commport/PortTestSupport.h"
#include "tests/modbus/DriverFixture.h"

using namespace mbtest;

namespace {

// The RTU driver, with the system thread id of its scan read thread.
class TScannedDriver : public TModBusRTUDriver {
 public:
  TScannedDriver() : TModBusRTUDriver(nullptr) {}
  ~TScannedDriver() override { BeforeDestruction(); }
  std::int64_t ScanThreadId() const { return PScanReadThread ? PScanReadThread->GetUniqueID() : 0; }
};

using testsupport::ContextSwitches;

TEST(LostDeviceTest, APulledDeviceClosesThePortAndTheScanIdlesUntilItIsBack) {
  auto Peer = std::make_unique<TPtyPeer>();
  TSerialPortDriver Port(nullptr);
  Port.SetCOMPort(Peer->GetPortName());
  Port.SetBaudRate(br9600);
  Port.SetTimeout(200);
  Port.SetWriteReadDelay(0);
  porttest::TEventLog Log;
  Log.Attach(Port);
  TScannedDriver Driver;
  Driver.SetCommunicationPort(&Port);
  Port.SetActive(true);
  ASSERT_TRUE(Port.GetActive()) << Port.GetLastOSErrorMessage();

  auto Tag = MakeTag(&Driver, {.Address = 32, .AutoRead = true, .UpdateTime = 100});
  ASSERT_TRUE(
      PumpUntil([&] { return Tag->GetLastASyncReadStatus() == ioOk && Tag->GetValue() == 132; }, 10000));

  Peer->Hangup();
  ASSERT_TRUE(PumpUntil([&] { return Log.Count("closed") == 1; }, 10000));
  {
    std::lock_guard<std::mutex> G(Log.Lock);
    std::vector<std::string> States;
    for (const auto& E : Log.Events)
      if (E == "opened" || E == "disconnected" || E == "closed") States.push_back(E);
    EXPECT_EQ(States, (std::vector<std::string>{"opened", "disconnected", "closed"}));
    EXPECT_EQ(Log.LastThread, std::this_thread::get_id()) << "port events run on the main thread";
  }
  EXPECT_FALSE(Port.GetActive());
  ASSERT_TRUE(PumpUntil([&] { return Tag->GetLastASyncReadStatus() != ioOk; }, 10000))
      << "the scanned tag keeps reporting its last good read";
  EXPECT_EQ(Tag->GetValue(), 132) << "a failure leaves the value";

  // The scan looks at the closed port about once a second; a 1 ms retry
  // would wake it some 1500 times.
  const long Before = ContextSwitches(Driver.ScanThreadId());
  PumpUntil([] { return false; }, 1500);
  EXPECT_LE(ContextSwitches(Driver.ScanThreadId()) - Before, 6);

  TPtyPeer Again;
  Port.SetCOMPort(Again.GetPortName());
  Port.SetActive(true);
  ASSERT_TRUE(Port.GetActive()) << Port.GetLastOSErrorMessage();
  EXPECT_TRUE(
      PumpUntil([&] { return !Again.Requests().empty() && Tag->GetLastASyncReadStatus() == ioOk; }, 10000));
  EXPECT_EQ(Tag->GetValue(), 132);
  Tag.reset();
}

}  // namespace
