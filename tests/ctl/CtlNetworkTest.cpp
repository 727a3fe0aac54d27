// tarnvikctl on network lines: the real executable through Debian's ser2net
// to the simulator, and the ways such a line fails to open.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/device/ParamSet.h"
#include "app/model/MotionModel.h"
#include "tests/support/Ser2net.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using testsupport::TChildProcess;

std::string Demo() { return testsupport::SourceDir() + "/tools/demo.kvx"; }

struct TRun {
  int Status = -1;
  std::string Out, Err;
};

std::string ShellQuote(const std::string& S) {
  std::string Out = "'";
  for (char C : S) Out += C == '\'' ? std::string("'\\''") : std::string(1, C);
  return Out + "'";
}

// Runs the tool with Args to its end, waiting up to Bound; its standard
// output, its standard error and its exit status, told by a last line.
TRun Ctl(const std::vector<std::string>& Args, std::chrono::milliseconds Bound = 120s) {
  std::string ErrPath = testing::TempDir() + "tarnvikctl-net-err-XXXXXX";
  const int Fd = mkstemp(ErrPath.data());
  if (Fd >= 0) close(Fd);
  std::string Line = ShellQuote(TARNVIKCTL_PATH);
  for (const std::string& A : Args) Line += " " + ShellQuote(A);
  TChildProcess::TOptions O;
  O.ReadyText.clear();
  TChildProcess Child({"/bin/sh", "-c", Line + " 2>" + ShellQuote(ErrPath) + "; echo \"EXIT $?\""}, O);
  TRun R;
  std::string Last;
  if (!Child.WaitForLine("EXIT ", Bound, &Last)) {
    ADD_FAILURE() << "no end within " << Bound.count() << " ms of: " << Line;
  } else {
    R.Status = std::atoi(Last.substr(Last.find("EXIT ") + 5).c_str());
    for (const std::string& L : Child.Lines())
      if (L.rfind("EXIT ", 0) != 0) R.Out += L + "\n";
  }
  std::stringstream S;
  S << std::ifstream(ErrPath).rdbuf();
  R.Err = S.str();
  unlink(ErrPath.c_str());
  return R;
}

std::string Peers() {
  if (!testsupport::TSer2net::Installed()) return "ser2net is not installed (scripts/setup installs it)";
  return testsupport::MissingPeers();
}

// Each value of the demo file written once, as the simulator logged the
// request: what crossed the network arrived as it was sent, no byte lost,
// doubled or written twice.
void ExpectDemoWritten(const std::vector<std::string>& Log) {
  const TParamSet File = TParamSet::Read(Demo());
  for (std::size_t I = 0; I < motion::ValueCount; ++I) {
    const motion::TValue& V = motion::Values()[I];
    const int Value = std::stoi(*File.Program[I]);
    char Prefix[40];
    std::snprintf(Prefix, sizeof Prefix, "request F7 06 %02X %02X %02X %02X", V.Register() >> 8,
                  V.Register() & 0xFF, (Value >> 8) & 0xFF, Value & 0xFF);
    std::size_t N = 0;
    for (const std::string& L : Log) N += L.rfind(Prefix, 0) == 0;
    EXPECT_EQ(N, 1u) << V.FileKey();
  }
}

// Every command over both accepters of one server, each onto its own
// simulator; once the server is gone, both names are refused.
TEST(CtlNetworkTest, WritesVerifiesAndDiffsThroughBothAccepters) {
  if (const std::string Missing = Peers(); !Missing.empty()) GTEST_SKIP() << Missing;
  testsupport::TSimulator RawSim(false, {"--verbose"}), ComPortSim(false, {"--verbose"});
  auto Server = std::make_unique<testsupport::TSer2net>(RawSim.Port(), ComPortSim.Port());
  const std::pair<std::string, testsupport::TSimulator*> Lines[] = {{Server->RawName(), &RawSim},
                                                                    {Server->ComPortName(), &ComPortSim}};
  for (const auto& [Name, Sim] : Lines) {
    SCOPED_TRACE(Name);
    const std::vector<std::vector<std::string>> Runs = {
        {"status", "--port", Name},
        {"write", "--port", Name, Demo(), "--verify"},
        {"diff", "--port", Name, Demo()},
    };
    for (const std::vector<std::string>& Args : Runs) {
      const TRun R = Ctl(Args);
      EXPECT_EQ(R.Status, 0) << Args[0] << ": " << R.Err << Server->Output();
    }
    // diff reads the mode last: once that read is logged, so are the writes.
    char ModeRead[40];
    std::snprintf(ModeRead, sizeof ModeRead, "request F7 03 %02X %02X 00 01", motion::Mode().Register >> 8,
                  motion::Mode().Register & 0xFF);
    for (int Reads = 0; Reads < 3; ++Reads) ASSERT_TRUE(Sim->WaitForLine(ModeRead, 10s));
    ExpectDemoWritten(Sim->Lines());
  }

  Server.reset();
  for (const auto& [Name, Sim] : Lines) {
    const TRun R = Ctl({"status", "--port", Name, "--timeout", "300"}, 10s);
    EXPECT_EQ(R.Status, 69);
    EXPECT_EQ(R.Err, "tarnvikctl: Port " + Name +
                         " cannot be opened: the connection was refused (nothing listens at that port)\n");
  }
}

// A host that takes the connection and never says a word.
struct TSilentHost : TChildProcess {
  TSilentHost()
      : TChildProcess({testsupport::Python(), "-c",
                       "import socket\n"
                       "s = socket.socket()\n"
                       "s.bind(('127.0.0.1', 0))\n"
                       "s.listen(8)\n"
                       "print('READY', s.getsockname()[1], flush=True)\n"
                       "held = []\n"
                       "while True:\n"
                       "    held.append(s.accept()[0])\n"}) {}
  std::string Port() const {
    std::string Rest;
    FindLine("READY ", Rest);
    return Rest;
  }
};

// Each way a network line fails to open is one line with 69, and the
// command ends within its time-out (the bound here only catches a hang).
TEST(CtlNetworkTest, OpenFailureIsOneLineAndSixtyNine) {
  TSilentHost Silent;
  ASSERT_FALSE(Silent.Port().empty());
  const std::string Refused = "tcp://127.0.0.1:" + std::to_string(testsupport::FreeTcpPort());
  const std::string Quiet = "rfc2217://127.0.0.1:" + Silent.Port();
  const std::pair<std::string, std::string> Cases[] = {
      {Refused, "the connection was refused (nothing listens at that port)"},
      {"tcp://nosuch.invalid:4001", "host name 'nosuch.invalid' does not resolve"},
      {"rfc2217://nosuch.invalid:4001", "host name 'nosuch.invalid' does not resolve"},
      {Quiet, "no answer from the host within 300 ms"},
      {"tcp://127.0.0.1:0", "the port is not a number from 1 to 65535"},
  };
  for (const auto& [Name, Why] : Cases) {
    SCOPED_TRACE(Name);
    for (const std::vector<std::string>& Args : std::vector<std::vector<std::string>>{
             {"status", "--port", Name, "--timeout", "300"},
             {"write", "--port", Name, Demo(), "--verify", "--timeout", "300"}}) {
      const TRun R = Ctl(Args, 10s);
      EXPECT_EQ(R.Status, 69) << Args[0];
      EXPECT_EQ(R.Out, "") << Args[0];
      EXPECT_EQ(R.Err, "tarnvikctl: Port " + Name + " cannot be opened: " + Why + "\n") << Args[0];
    }
  }
}

}  // namespace
