#include <gtest/gtest.h>

#include <memory>

#include "commport/NetworkPortDriver.h"
#include "commport/Telnet.h"
#include "platform/Exception.h"
#include "tests/commport/NetworkPeer.h"

using namespace porttest;
using commport::TNetworkOpenFailure;
namespace telnet = commport::telnet;

namespace {

class NetworkPort : public testing::Test {
 protected:
  void SetUp() override {
    Port = std::make_unique<TNetworkPortDriver>(nullptr);
    Log.Attach(*Port);
  }

  bool Open(const std::string& Name, int Timeout = 2000) {
    Port->SetActive(false);
    Port->SetCOMPort(Name);
    Port->SetTimeout(Timeout);
    Port->SetWriteReadDelay(0);
    Port->SetActive(true);
    return Port->GetActive();
  }

  std::uint32_t Run(const Bytes& Out, std::uint32_t ToRead, TIOPacket& P) {
    const BYTES Frame(Out);
    return Port->IOCommandSync(iocWriteRead, static_cast<std::uint32_t>(Frame.Length()), Frame, ToRead, 0, 0,
                               &P, nullptr, nullptr);
  }

  TEventLog Log;
  std::unique_ptr<TNetworkPortDriver> Port;
};

const Bytes Request{1, 3, 0, 0, 0, 1, 0x84, 0x0A};
const Bytes Answer{1, 3, 2, 0, 7, 0xF9, 0x86};

// The first read takes the head of the answer and the rest follows as a
// read of its own, from what the first receive already brought.
TEST_F(NetworkPort, RawExchangeByExpectedLength) {
  TServer Server;
  Server.Serve([](TSocket Fd) {
    if (ReadSome(Fd, 8, 5000) == Request) Send(Fd, Answer);
    ReadSome(Fd, 1, 5000);  // until the port closes
  });
  ASSERT_TRUE(Open(Server.Name())) << Port->GetLastOSErrorMessage();
  EXPECT_EQ(Port->GetOpenFailure(), TNetworkOpenFailure::None);
  TIOPacket P;
  P.AnswerLength = 7;
  ASSERT_NE(Run(Request, 3, P), 0u);
  ASSERT_EQ(P.ReadIOResult, iorOK);
  ASSERT_NE(Port->ContinueRead(4, 0, P), 0u);
  EXPECT_EQ(P.ReadIOResult, iorOK);
  EXPECT_EQ(P.BufferToRead.ToVector(), Answer);
  EXPECT_EQ(Port->GetRXBytes(), 7);
  EXPECT_EQ(Port->GetTXBytes(), 8);
  Port->SetActive(false);
  EXPECT_TRUE(Server.Wait(5000));
}

// The far side's line is set from the port's settings; data holding 0xFF
// goes through both ways, and Telnet commands among the answer's bytes, a
// refused option and a foreign subnegotiation are taken off the data.
TEST_F(NetworkPort, ComPortExchangeCarriesEveryByte) {
  const Bytes Out{1, 0xFF, 0xFF, 0, 0xFF, 1, 2, 0xFF};
  const Bytes Back{0xFF, 3, 0xFF, 0xFF, 9};
  TServer Server;
  TTelnetPeer Peer;
  Server.Serve([&](TSocket Fd) {
    Peer.Socket = Fd;
    Send(Fd, {telnet::IAC, telnet::WILL, 1, telnet::IAC, telnet::DO, 24});
    Peer.Pump(5000, [&] { return Peer.Negotiated(telnet::WILL, telnet::OptComPort); });
    Send(Fd, {telnet::IAC, telnet::DO, telnet::OptComPort});
    Peer.Pump(5000, [&] { return Peer.Subnegotiations.size() >= 4 && Peer.Data.size() >= Out.size(); });
    // First a piece that is only a command: the wait for the answer's first
    // byte wakes for it and waits on. Then the answer in three pieces, a
    // command between its bytes, an escape split.
    Send(Fd, {telnet::IAC, 241});
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Send(Fd, {0xFF, 0xFF, 3, telnet::IAC});
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Send(Fd, {0xFF, telnet::IAC, 241, telnet::IAC, telnet::SB, 24, 0, telnet::IAC, telnet::SE, 0xFF});
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Send(Fd, {0xFF, 9});
    Peer.Pump(5000, [&] { return false; });
  });
  Port->SetBaudRate(br9600);
  ASSERT_TRUE(Open(Server.Name("rfc2217"))) << Port->GetLastOSErrorMessage();
  TIOPacket P;
  P.AnswerLength = static_cast<std::uint32_t>(Back.size());
  ASSERT_NE(Run(Out, static_cast<std::uint32_t>(Back.size()), P), 0u);
  EXPECT_EQ(P.ReadIOResult, iorOK);
  EXPECT_EQ(P.BufferToRead.ToVector(), Back);
  Port->SetActive(false);
  ASSERT_TRUE(Server.Wait(10000));

  EXPECT_EQ(Peer.Data, Out);
  EXPECT_TRUE(Peer.Negotiated(telnet::DONT, 1));
  EXPECT_TRUE(Peer.Negotiated(telnet::WONT, 24));
  const std::vector<Bytes> Settings{{telnet::OptComPort, telnet::SetBaudRate, 0, 0, 0x25, 0x80},
                                    {telnet::OptComPort, telnet::SetDataSize, 8},
                                    {telnet::OptComPort, telnet::SetParity, 1},
                                    {telnet::OptComPort, telnet::SetStopSize, 1}};
  EXPECT_EQ(Peer.Subnegotiations, Settings);
}

// Each open failure has its kind and code; none outlasts the time-out by
// more than the machine's slack (the kind is what is asserted).
TEST_F(NetworkPort, OpenFailuresSayWhy) {
  TServer Closed;
  const std::string ClosedName = Closed.Name();
  Closed.CloseListener();
  // A listener that never accepts, its queue full: a further connect is
  // never answered.
  TServer Full(0);
  const TSocket Filler = ConnectLoopback(Full.Port(), 5000);
  ASSERT_NE(Filler, -1);
  // A server that does not speak the COM port option.
  TServer Plain;
  Plain.Serve([](TSocket Fd) {
    if (ReadSome(Fd, 3, 5000).size() == 3) Send(Fd, {telnet::IAC, telnet::DONT, telnet::OptComPort});
    ReadSome(Fd, 64, 2000);
  });
  // One that accepts and says nothing.
  TServer Mute;
  Mute.Serve([](TSocket Fd) { ReadSome(Fd, 1024, 3000); });

  struct Case {
    std::string Name;
    TNetworkOpenFailure Kind;
    int Error;
  };
  const Case Cases[] = {
      {ClosedName, TNetworkOpenFailure::Refused, ECONNREFUSED},
      {"tcp://nonexistent.invalid:1", TNetworkOpenFailure::Unresolved, ENXIO},
      {"tcp://127.0.0.1:" + std::to_string(Full.Port()), TNetworkOpenFailure::NoAnswer, ETIMEDOUT},
      {Plain.Name("rfc2217"), TNetworkOpenFailure::NoComPort, EPROTO},
      {Mute.Name("rfc2217"), TNetworkOpenFailure::NoAnswer, ETIMEDOUT},
  };
  const int Descriptors = OpenHandles();
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    Log.Events.clear();
    EXPECT_FALSE(Open(C.Name, 300));
    EXPECT_EQ(Port->GetOpenFailure(), C.Kind);
    EXPECT_EQ(Port->GetLastOSErrorNumber(), C.Error);
    ASSERT_TRUE(PumpUntil([&] { return Log.Count("openerror") == 1; }));
  }
  EXPECT_TRUE(Plain.Wait(10000));
  EXPECT_TRUE(Mute.Wait(10000));
  // The servers' ends have closed: what is left open would be the port's.
  EXPECT_EQ(OpenHandles(), Descriptors);
  CloseSocket(Filler);
}

// An open begun with BeginOpen runs on the port's own thread: the caller
// goes on, the settings are refused until the open has ended, and the
// outcome is the open's event. A close begun meanwhile comes after the open.
TEST_F(NetworkPort, BeginOpenRunsOffTheCaller) {
  TServer Mute;
  Mute.Serve([](TSocket Fd) { ReadSome(Fd, 1024, 3000); });
  Port->SetCOMPort(Mute.Name("rfc2217"));
  Port->SetTimeout(1000);
  Port->BeginOpen();
  // The server never answers the negotiation: the open lasts its time-out.
  EXPECT_TRUE(Port->Opening());
  EXPECT_NE(testsupport::ExceptionMessage([&] { Port->SetTimeout(5); }).find("while it opens"),
            std::string::npos);
  ASSERT_TRUE(PumpUntil([&] { return !Port->Opening() && Log.Count("openerror") == 1; }));
  EXPECT_EQ(Port->GetOpenFailure(), TNetworkOpenFailure::NoAnswer);
  EXPECT_EQ(Port->GetTimeout(), 1000);
  EXPECT_TRUE(Mute.Wait(10000));

  // Its queue takes the connection, if the open comes to it.
  TServer Server;
  Port->SetCOMPort(Server.Name());
  Log.Events.clear();
  Port->BeginOpen();
  Port->BeginClose();
  ASSERT_TRUE(PumpUntil([&] { return !Port->Opening() && !Port->Closing(); }));
  EXPECT_FALSE(Port->GetActive());
  // Whatever opened was closed after it.
  ASSERT_TRUE(PumpUntil([&] { return Log.Count("closed") == 1; }));
  EXPECT_EQ(Log.Events.back(), "closed");
}

TEST_F(NetworkPort, BadNamesAreRefusedAndTheOldOneKept) {
  Port->SetCOMPort("tcp://127.0.0.1:1");
  for (const char* Bad : {"tcp://host:0", "/dev/ttyS0", "udp://host:1"}) {
    SCOPED_TRACE(Bad);
    EXPECT_NE(testsupport::ExceptionMessage([&] { Port->SetCOMPort(Bad); }).find(Bad), std::string::npos);
    EXPECT_EQ(Port->GetCOMPort(), "tcp://127.0.0.1:1");
  }
}

// A server that says nothing leaves the exchange to its time-out, as a
// silent line does; one that closes the connection under an exchange is a
// lost device, the port closes and says so.
TEST_F(NetworkPort, SilenceTimesOutAndAClosedConnectionIsALostDevice) {
  {
    TServer Mute;
    Mute.Serve([](TSocket Fd) { ReadSome(Fd, 1024, 3000); });
    ASSERT_TRUE(Open(Mute.Name(), 100));
    TIOPacket P;
    ASSERT_NE(Run(Request, 7, P), 0u);
    EXPECT_EQ(P.ReadIOResult, iorTimeOut);
    EXPECT_TRUE(Port->GetActive());
    Port->SetActive(false);
  }
  for (const bool Reset : {false, true}) {
    SCOPED_TRACE(Reset ? "reset" : "closed");
    TServer Server;
    Server.Serve([Reset](TSocket Fd) {
      ReadSome(Fd, 8, 5000);
      if (Reset) ResetOnClose(Fd);
    });
    ASSERT_TRUE(Open(Server.Name(), 5000));
    Log.Events.clear();
    TIOPacket P;
    ASSERT_NE(Run(Request, 7, P), 0u);
    EXPECT_EQ(P.ReadIOResult, iorPortError);
    EXPECT_FALSE(Port->GetActive());
    EXPECT_EQ(Port->GetLastOSErrorNumber(), Reset ? ECONNRESET : EIO);
    ASSERT_TRUE(PumpUntil([&] { return Log.Events.size() >= 2; }));
    EXPECT_EQ(Log.Events, (std::vector<std::string>{"disconnected", "closed"}));
    EXPECT_TRUE(Server.Wait(5000));
  }
}

}  // namespace
