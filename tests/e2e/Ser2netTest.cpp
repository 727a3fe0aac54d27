// The stack on a network port (TNetworkPortDriver + TModBusRTUDriver) through
// Debian's ser2net to the simulator on its virtual serial pair: a raw TCP
// accepter and a Telnet one with the COM port option.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "commport/NetworkPortDriver.h"
#include "modbus/ModBusRTUDriver.h"
#include "tags/PLCTagNumber.h"
#include "tests/common/TagSetup.h"
#include "tests/support/Ser2net.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;

namespace {

TEST(Ser2netTest, ReadAndWriteReachTheSimulatorThroughBothAccepters) {
  ASSERT_TRUE(TSer2net::Installed()) << "ser2net is not installed (scripts/setup installs it)";
  ASSERT_EQ(MissingPeers(), "") << "end-to-end peers missing (run scripts/setup)";
  TSimulator RawSim(false, {"--verbose"});
  TSimulator ComPortSim(false, {"--verbose"});
  TSer2net Server(RawSim.Port(), ComPortSim.Port());

  struct Case {
    std::string Scheme;
    std::uint16_t Port;
    TSimulator& Sim;
    std::uint16_t Register;
  };
  // 0x7FFF: a byte the Telnet framing must double on the way out and back.
  for (const Case& C :
       {Case{"tcp", Server.Raw(), RawSim, 100}, Case{"rfc2217", Server.ComPort(), ComPortSim, 101}}) {
    SCOPED_TRACE(C.Scheme);
    TNetworkPortDriver Port(nullptr);
    TModBusRTUDriver Driver(nullptr);
    Port.SetCOMPort(C.Scheme + "://127.0.0.1:" + std::to_string(C.Port));
    Port.SetBaudRate(br9600);
    Port.SetTimeout(1000);
    Port.SetWriteReadDelay(0);
    Port.SetActive(true);
    ASSERT_TRUE(Port.GetActive()) << Port.GetLastOSErrorMessage() << "\n" << Server.Output();
    Driver.SetCommunicationPort(&Port);
    {
      auto Writer = MakeTag(&Driver, {.Address = C.Register, .WriteFunction = 6});
      auto Reader = MakeTag(&Driver, {.Address = C.Register});
      Writer->Write(0x7FFF);
      EXPECT_EQ(Writer->GetLastSyncWriteStatus(), ioOk) << Server.Output();
      Reader->Read();
      EXPECT_EQ(Reader->GetLastSyncReadStatus(), ioOk);
      EXPECT_EQ(Reader->GetValue(), 0x7FFF);
    }
    char Write[64], Read[64];
    std::snprintf(Write, sizeof Write, "request F7 06 00 %02X 7F FF", C.Register);
    std::snprintf(Read, sizeof Read, "request F7 03 00 %02X 00 01", C.Register);
    EXPECT_TRUE(C.Sim.WaitForLine(Write, std::chrono::seconds(5)));
    EXPECT_TRUE(C.Sim.WaitForLine(Read, std::chrono::seconds(5)));
    Port.SetActive(false);
  }
}

}  // namespace
