// The stack on a network port (TNetworkPortDriver + TModBusRTUDriver) through
// Debian's ser2net to the simulator on its virtual serial pair: a raw TCP
// accepter and a Telnet one with the COM port option.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "commport/NetworkPortDriver.h"
#include "modbus/ModBusRTUDriver.h"
#include "tags/PLCTagNumber.h"
#include "tests/common/TagSetup.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;
using Clock = std::chrono::steady_clock;

namespace {

const char* const Ser2net = "/usr/sbin/ser2net";

// A port on 127.0.0.1 that nothing listens on just now.
std::uint16_t FreePort() {
  const int Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t L = sizeof A;
  std::uint16_t Port = 0;
  if (::bind(Fd, reinterpret_cast<sockaddr*>(&A), sizeof A) == 0 &&
      ::getsockname(Fd, reinterpret_cast<sockaddr*>(&A), &L) == 0)
    Port = ntohs(A.sin_port);
  ::close(Fd);
  return Port;
}

// Whether something listens on 127.0.0.1 at Port, without connecting: a
// connection would have ser2net open the device behind it.
bool Listening(std::uint16_t Port) {
  char Local[32];
  std::snprintf(Local, sizeof Local, "0100007F:%04X", Port);
  std::ifstream Table("/proc/net/tcp");
  std::string Line;
  while (std::getline(Table, Line)) {
    std::istringstream Fields(Line);
    std::string Slot, Address, Remote, State;
    if (Fields >> Slot >> Address >> Remote >> State && Address == Local && State == "0A") return true;
  }
  return false;
}

// ser2net in the foreground with a configuration of its own in a temporary
// directory: Raw() and ComPort() are the accepters' ports, onto RawDevice and
// ComPortDevice. Each has a device of its own: ser2net lets a device go a
// while after its connection closes.
class TSer2net {
 public:
  TSer2net(const std::string& RawDevice, const std::string& ComPortDevice) {
    char Template[] = "/tmp/tarnvik-ser2net-XXXXXX";
    if (::mkdtemp(Template) == nullptr) throw std::runtime_error("mkdtemp failed");
    FDir = Template;
    FRaw = FreePort();
    FComPort = FreePort();
    const std::string Config = FDir + "/ser2net.yaml";
    std::ofstream(Config) << "%YAML 1.1\n---\n"
                          << "connection: &raw\n"
                          << "  accepter: tcp,127.0.0.1," << FRaw << "\n"
                          << "  connector: serialdev," << RawDevice << ",9600n81,local\n"
                          << "connection: &rfc2217\n"
                          << "  accepter: telnet(rfc2217),tcp,127.0.0.1," << FComPort << "\n"
                          << "  connector: serialdev," << ComPortDevice << ",9600n81,local\n";
    // -d: in the foreground, its log on stdout; -u: no UUCP lock files.
    FChild = std::make_unique<TChildProcess>(std::vector<std::string>{Ser2net, "-d", "-u", "-c", Config},
                                             TChildProcess::TOptions{.ReadyText = "", .MergeStderr = true});
    const auto Deadline = Clock::now() + std::chrono::seconds(15);
    while (!(Listening(FRaw) && Listening(FComPort))) {
      if (Clock::now() >= Deadline || !FChild->Running()) throw std::runtime_error("ser2net did not start");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~TSer2net() {
    FChild.reset();
    std::filesystem::remove_all(FDir);
  }
  std::uint16_t Raw() const { return FRaw; }
  std::uint16_t ComPort() const { return FComPort; }
  std::string Output() const {
    std::string All;
    for (const auto& L : FChild->Lines()) All += L + "\n";
    return All;
  }

 private:
  std::string FDir;
  std::uint16_t FRaw = 0, FComPort = 0;
  std::unique_ptr<TChildProcess> FChild;
};

TEST(Ser2netTest, ReadAndWriteReachTheSimulatorThroughBothAccepters) {
  if (::access(Ser2net, X_OK) != 0) GTEST_SKIP() << "ser2net is not installed (scripts/setup installs it)";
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
