// tarnvikctl trace against the simulator at the line's real speed: the
// motions it records take the time and travel the program plans.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/model/Kinematics.h"
#include "app/model/Trace.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using testsupport::TChildProcess;

// The simulator moves its counter in ticks of 10 ms.
constexpr double SimTick = 0.010;

struct TScratchDir {
  std::string Path = testing::TempDir() + "tarnvikctl-trace-XXXXXX";
  TScratchDir() {
    if (mkdtemp(Path.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  }
  ~TScratchDir() { std::filesystem::remove_all(Path); }
};

std::optional<double> Number(const std::string& Cell) {
  double V = 0;
  const auto R = std::from_chars(Cell.data(), Cell.data() + Cell.size(), V);
  if (Cell.empty() || R.ec != std::errc() || R.ptr != Cell.data() + Cell.size()) return std::nullopt;
  return V;
}

// The CSV back into a trace (the register values it came from, unwrapped
// again), and its planned column. Failures are the test's.
struct TParsed {
  motion::TTrace Trace;
  std::vector<std::int64_t> Counter;
  std::vector<std::optional<double>> Planned;
};

TParsed ParseCsv(const std::string& Path) {
  TParsed P;
  std::ifstream In(Path);
  std::string Line;
  EXPECT_TRUE(std::getline(In, Line));
  EXPECT_EQ(Line, "time_s,counter,input1,input2,input3,input4,output,planned");
  while (std::getline(In, Line)) {
    std::vector<std::string> Cells(1);
    for (const char C : Line) {
      if (C == ',')
        Cells.emplace_back();
      else
        Cells.back().push_back(C);
    }
    if (Cells.size() != 8) {
      ADD_FAILURE() << "not 8 columns: " << Line;
      break;
    }
    const std::optional<double> T = Number(Cells[0]), C = Number(Cells[1]);
    if (!T || !C) {
      ADD_FAILURE() << "no numbers: " << Line;
      break;
    }
    motion::TSample S;
    S.T = *T;
    const auto Value = static_cast<std::int64_t>(*C);
    S.Counter = static_cast<std::uint16_t>(((Value % 65536) + 65536) % 65536);
    for (std::size_t I = 0; I < 4; ++I) S.Inputs[I] = Cells[2 + I] == "1";
    S.Output = Cells[6] == "1";
    EXPECT_TRUE(P.Trace.Add(S)) << Line;
    P.Counter.push_back(Value);
    P.Planned.push_back(Cells[7].empty() ? std::nullopt : Number(Cells[7]));
    EXPECT_EQ(P.Planned.back().has_value(), !Cells[7].empty()) << Line;
  }
  return P;
}

struct TCase {
  const char* Name;
  int Motion;  // selected with inputs 3 and 4
  motion::TMotionValues Values;
  int Counter;  // preset before the start
};

class CtlTraceTest : public testing::TestWithParam<TCase> {
 protected:
  void SetUp() override {
    if (const std::string Missing = testsupport::MissingPeers(); !Missing.empty()) GTEST_SKIP() << Missing;
  }
};

TEST_P(CtlTraceTest, MeasuresThePlannedMotion) {
  const TCase& C = GetParam();
  testsupport::TSimulator Sim(true, {"--verbose"});
  // Registers of motion n: speed 6+2n, acceleration 14+2n, deceleration
  // 22+2n, travel 30+2n, delay 38+2n; the counter 224.
  const int N = C.Motion;
  const std::vector<std::pair<int, double>> Set = {
      {6 + 2 * N, C.Values.Speed},   {14 + 2 * N, C.Values.Acc},     {22 + 2 * N, C.Values.Dcc},
      {30 + 2 * N, C.Values.Travel}, {38 + 2 * N, C.Values.DelayMs}, {224, C.Counter}};
  for (const auto& [Reg, V] : Set) {
    Sim.WriteLine("set " + std::to_string(Reg) + " " + std::to_string(static_cast<long>(V)));
    ASSERT_TRUE(Sim.WaitForLine("register " + std::to_string(Reg) + " = ", 10s));
  }
  for (const int In : {3, 4}) {
    const bool On = (((N - 1) >> (In - 3)) & 1) != 0;
    Sim.WriteLine("in " + std::to_string(In) + (On ? " on" : " off"));
    ASSERT_TRUE(Sim.WaitForLine("input " + std::to_string(In), 10s));
  }

  const TScratchDir Dir;
  const std::string Csv = Dir.Path + "/trace.csv";
  TChildProcess::TOptions O;
  O.ReadyText.clear();
  O.MergeStderr = true;
  TChildProcess Ctl({TARNVIKCTL_PATH, "trace", "--port", Sim.Port(), "--seconds", "3", "--write-read-delay",
                     "0", "-o", Csv},
                    O);
  // Started once the recording is under way: its first read of the lamps.
  ASSERT_TRUE(Sim.WaitForLine("request F7 01 00 01 00 05", 60s));
  Sim.WriteLine("start");
  const int Status = Ctl.WaitExit(120s);
  ASSERT_TRUE(WIFEXITED(Status));
  ASSERT_EQ(WEXITSTATUS(Status), 0);
  std::string Summary;
  EXPECT_TRUE(Ctl.WaitForLine("motion " + std::to_string(N) + ": ", 10s, &Summary));

  const TParsed P = ParseCsv(Csv);
  const std::vector<motion::TSample>& S = P.Trace.Samples();
  ASSERT_GE(S.size(), 10u);
  EXPECT_EQ(P.Trace.Positions(), P.Counter) << "the column is the counter unwrapped";
  EXPECT_EQ(P.Counter.front(), C.Counter);
  // The interval the bound is measured in: the longest the trace shows.
  double Interval = 0;
  for (std::size_t I = 1; I < S.size(); ++I) Interval = std::max(Interval, S[I].T - S[I - 1].T);

  std::array<motion::TMotionValues, 4> Plan{};
  Plan[static_cast<std::size_t>(N - 1)] = C.Values;
  const std::vector<motion::TMeasuredMotion> M = motion::FindMotions(P.Trace, Plan);
  ASSERT_EQ(M.size(), 1u) << Summary;
  const motion::TKinematics K(C.Values);
  EXPECT_EQ(M[0].Motion, N);
  EXPECT_EQ(M[0].Travel(), static_cast<std::int64_t>(C.Values.Travel)) << Summary;
  EXPECT_EQ(M[0].From, C.Counter);
  // Start and end are each seen up to one interval late, and as the
  // simulator moves the counter in ticks, a tick more.
  EXPECT_NEAR(M[0].Time(), K.MoveTime(), Interval + SimTick) << Summary << "; interval " << Interval;
  EXPECT_TRUE(S[M[0].First].Output) << "the output is on while it moves";
  EXPECT_FALSE(S.back().Output);
  // The plan is drawn along the motion only, ending on its travel.
  for (std::size_t I = 0; I < S.size(); ++I)
    EXPECT_EQ(P.Planned[I].has_value(), I >= M[0].First && I <= M[0].Last) << "sample " << I;
  ASSERT_TRUE(P.Planned[M[0].Last]);
  EXPECT_NEAR(*P.Planned[M[0].Last], static_cast<double>(M[0].To), K.Peak() * (Interval + SimTick) + 1);
}

std::string Slurp(const std::string& Path) {
  std::ifstream In(Path);
  std::stringstream S;
  S << In.rdbuf();
  return S.str();
}

TEST(CtlTraceRefusals, SayWhatIsWrongAndTouchNoFile) {
  const TScratchDir Dir;
  const std::string Kept = Dir.Path + "/kept.csv";
  std::ofstream(Kept) << "an earlier recording\n";
  const struct {
    std::vector<std::string> Args;
    int Status;
    const char* Says;
  } Cases[] = {
      {{"trace", "--port", "/dev/null", "--seconds", "0"}, 64, "'0' is not a time"},
      {{"trace", "--port", "/dev/null", "--seconds", "2,5"}, 64, "'2,5' is not a time"},
      {{"trace", "--port", "/dev/null", "--seconds", "inf"}, 64, "'inf' is not a time"},
      {{"trace", "--port", "/dev/null"}, 64, "--seconds is required"},
      {{"--json", "trace", "--port", "/dev/null", "--seconds", "1"}, 64, "--json needs -o FILE"},
      {{"trace", "--port", "/dev/null", "--seconds", "1", "-o", Dir.Path + "/no/such.csv"},
       65,
       "cannot be written"},
      {{"trace", "--port", "/dev/null", "--seconds", "1", "-o", Dir.Path}, 65, "it is a directory"},
      {{"trace", "--port", Dir.Path + "/no-port", "--seconds", "1", "-o", Kept}, 69, "cannot be opened"},
  };
  for (const auto& C : Cases) {
    std::vector<std::string> Argv = {TARNVIKCTL_PATH};
    Argv.insert(Argv.end(), C.Args.begin(), C.Args.end());
    TChildProcess::TOptions O;
    O.ReadyText.clear();
    O.MergeStderr = true;
    TChildProcess Tool(Argv, O);
    const int Status = Tool.WaitExit(120s);
    ASSERT_TRUE(WIFEXITED(Status)) << C.Says;
    EXPECT_EQ(WEXITSTATUS(Status), C.Status) << C.Says;
    EXPECT_TRUE(Tool.WaitForLine(C.Says, 10s)) << C.Says;
  }
  EXPECT_EQ(Slurp(Kept), "an earlier recording\n");
  // Nothing left behind beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir.Path), {}), 1);
}

// A recording that ends before its time, by a silent controller or by the
// operator: what was taken is written, and the status says which.
TEST(CtlTraceEndings, KeepWhatWasRecorded) {
  if (const std::string Missing = testsupport::MissingPeers(); !Missing.empty()) GTEST_SKIP() << Missing;
  const struct {
    const char* Name;
    bool Interrupt;  // else the controller falls silent
    int Status;
    const char* Says;
  } Cases[] = {
      // The counter's read or the lamps' after it, whichever the mute meets.
      {"Silent", false, 2, " was not read: the controller did not answer"},
      {"Interrupted", true, 0, "(stopped by an interrupt)"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    testsupport::TSimulator Sim(false, {"--verbose"});
    const TScratchDir Dir;
    const std::string Csv = Dir.Path + "/cut.csv";
    TChildProcess::TOptions O;
    O.ReadyText.clear();
    O.MergeStderr = true;
    TChildProcess Ctl({TARNVIKCTL_PATH, "trace", "--port", Sim.Port(), "--seconds", "600",
                       "--write-read-delay", "0", "--timeout", "200", "-o", Csv},
                      O);
    for (int I = 0; I < 2; ++I)
      ASSERT_TRUE(Sim.WaitForLine("request F7 01 00 01 00 05", 60s)) << "sample " << I;
    if (C.Interrupt)
      kill(Ctl.Pid(), SIGINT);
    else
      Sim.WriteLine("mute on");
    const int Status = Ctl.WaitExit(120s);
    ASSERT_TRUE(WIFEXITED(Status));
    EXPECT_EQ(WEXITSTATUS(Status), C.Status);
    EXPECT_TRUE(Ctl.WaitForLine(C.Says, 10s));
    const TParsed P = ParseCsv(Csv);
    EXPECT_GE(P.Trace.Samples().size(), 2u);
  }
}

// Ramps steep enough that the first pulse comes within a tick.
INSTANTIATE_TEST_SUITE_P(
    Profiles, CtlTraceTest,
    testing::Values(TCase{"PositiveAcrossTheTop", 1, {1000, 2000, 30000, 30000, 0}, 65000},
                    TCase{"NegativeAcrossZero", 2, {-1500, 3000, 30000, 20000, 200}, 500},
                    // 400 pulses do not let it reach 20000/s.
                    TCase{"Triangle", 4, {400, 20000, 20000, 20000, 0}, 0}),
    [](const testing::TestParamInfo<TCase>& I) { return std::string(I.param.Name); });

}  // namespace
