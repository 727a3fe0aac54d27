#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "app/ports/ControllerSearch.h"
#include "tests/support/TestSupport.h"

using ports::TControllerProbe;
using ports::TControllerSearch;
using ports::TProbeResult;
using namespace std::chrono_literals;

// Three ports: the controller, a silent line, a port that another program
// holds. The search finds the first, hears nothing on the second, leaves the
// third alone, and sends nothing but the one read of the version anywhere.
TEST(ControllerSearchTest, FindsTheControllerAndLeavesHeldPortsAlone) {
  if (const std::string Missing = testsupport::MissingPeers(); !Missing.empty()) GTEST_SKIP() << Missing;
  testsupport::TSimulator Sim(false, {"--verbose"});
  testsupport::TVirtualSerialPair Silent, Held;
  testsupport::TPortHolder Holder(Held.EndA());
  // The silent line's far end listens, to see what was sent.
  const int Far = ::open(Silent.EndB().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(Far, 0);
  termios Raw{};
  ::tcgetattr(Far, &Raw);
  ::cfmakeraw(&Raw);
  ::tcsetattr(Far, TCSANOW, &Raw);

  std::mutex M;
  std::condition_variable Cv;
  std::vector<TProbeResult> Results(3);
  bool Done = false, Cancelled = true;
  TControllerSearch Search;
  Search.Start(
      {Sim.Port(), Silent.EndA(), Held.EndA()}, TControllerProbe::ProgramSettings(),
      [&](std::size_t I, const TProbeResult& R) {
        std::lock_guard<std::mutex> G(M);
        Results.at(I) = R;
      },
      [&](bool C) {
        std::lock_guard<std::mutex> G(M);
        Done = true;
        Cancelled = C;
        Cv.notify_all();
      });
  {
    std::unique_lock<std::mutex> L(M);
    ASSERT_TRUE(Cv.wait_for(L, 30s, [&] { return Done; }));
  }
  EXPECT_FALSE(Cancelled);
  EXPECT_EQ(Results[0].Outcome, TProbeResult::Found);
  EXPECT_EQ(Results[0].Version, 12);
  EXPECT_EQ(TControllerProbe::VersionText(Results[0].Version), "ver. 1.2");
  EXPECT_EQ(Results[1].Outcome, TProbeResult::Silent);
  EXPECT_EQ(Results[2].Outcome, TProbeResult::Busy);
  EXPECT_EQ(Results[2].Text, "Порт " + Held.EndA() + " занят другой программой (python3, PID " +
                                 std::to_string(Holder.Pid()) + ")");

  // The simulator heard one request: the read of register 254.
  ASSERT_TRUE(Sim.WaitForLine("request F7 03 00 FE 00 01", 10s));
  const auto Lines = Sim.Lines();
  EXPECT_EQ(std::count_if(Lines.begin(), Lines.end(),
                          [](const std::string& L) { return L.rfind("request", 0) == 0; }),
            1);
  // The silent line got the same eight bytes and nothing else.
  std::vector<std::uint8_t> Sent;
  for (;;) {
    pollfd P{Far, POLLIN, 0};
    if (::poll(&P, 1, 200) <= 0) break;
    std::uint8_t B[64];
    const ssize_t N = ::read(Far, B, sizeof B);
    if (N <= 0) break;
    Sent.insert(Sent.end(), B, B + N);
  }
  ::close(Far);
  ASSERT_EQ(Sent.size(), 8u);
  EXPECT_EQ(std::vector<std::uint8_t>(Sent.begin(), Sent.begin() + 6),
            (std::vector<std::uint8_t>{0xF7, 0x03, 0x00, 0xFE, 0x00, 0x01}));
}

// A missing port is no controller, and its result says why.
TEST(ControllerSearchTest, MissingPortFailsWithItsReason) {
  TControllerProbe::TSettings S = TControllerProbe::ProgramSettings();
  const TProbeResult R = TControllerProbe::Probe("/nonexistent/ttyUSB9", S);
  EXPECT_EQ(R.Outcome, TProbeResult::Failed);
  EXPECT_EQ(R.Text, "Порт /nonexistent/ttyUSB9 не открывается: такого устройства нет");
  S.Language = ports::TLanguage::English;
  EXPECT_EQ(TControllerProbe::Probe("/nonexistent/ttyUSB9", S).Text, "No such file or directory");
}
