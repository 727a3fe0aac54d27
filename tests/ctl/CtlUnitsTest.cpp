// tarnvikctl's lengths in mm beside the pulses: the real executable against
// the controller simulator on a virtual serial pair, from the option or a
// parameter file.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/device/ParamSet.h"
#include "app/model/MotionModel.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;

struct TRun {
  int Status = -1;
  std::vector<std::string> Out;
  std::string Err;
};

std::string ShellQuote(const std::string& S) {
  std::string Out = "'";
  for (char C : S) Out += C == '\'' ? std::string("'\\''") : std::string(1, C);
  return Out + "'";
}

std::string Slurp(const std::string& Path) {
  std::ifstream In(Path);
  std::stringstream S;
  S << In.rdbuf();
  return S.str();
}

void Put(const std::string& Path, const std::string& Text) { std::ofstream(Path) << Text; }

class CtlUnitsTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (testsupport::MissingPeers().empty()) Sim = new testsupport::TSimulator(false, {});
    Dir = testing::TempDir() + "tarnvikctl-units-XXXXXX";
    if (mkdtemp(Dir.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  }
  static void TearDownTestSuite() {
    delete Sim;
    Sim = nullptr;
    std::filesystem::remove_all(Dir);
  }
  void SetUp() override {
    if (Sim == nullptr) GTEST_SKIP() << testsupport::MissingPeers();
  }
  static std::string File(const std::string& Name) { return Dir + "/" + Name; }

  // The tool with Args on the simulator's port after the command Args[0];
  // a shell line when Pipe is given, the tool's output piped into it.
  static TRun Ctl(std::vector<std::string> Args, const std::string& Pipe = "") {
    Args.insert(Args.begin() + 1, {"--port", Sim->Port()});
    std::string Line = ShellQuote(TARNVIKCTL_PATH);
    for (const std::string& A : Args) Line += " " + ShellQuote(A);
    const std::string ErrPath = File("err");
    if (!Pipe.empty())
      Line = "set -o pipefail; " + Line + " 2>" + ShellQuote(ErrPath) + " | " + Pipe;
    else
      Line += " 2>" + ShellQuote(ErrPath);
    testsupport::TChildProcess::TOptions O;
    O.ReadyText.clear();
    testsupport::TChildProcess Child({"/bin/bash", "-c", Line + "; echo \"EXIT $?\""}, O);
    TRun R;
    std::string Last;
    if (!Child.WaitForLine("EXIT ", 120s, &Last)) {
      ADD_FAILURE() << "no end of: " << Line;
      return R;
    }
    R.Status = std::atoi(Last.substr(Last.find("EXIT ") + 5).c_str());
    for (const std::string& L : Child.Lines())
      if (L.rfind("EXIT ", 0) != 0) R.Out.push_back(L);
    R.Err = Slurp(ErrPath);
    return R;
  }

  // What Python prints of Expr over d, the JSON object the tool printed.
  static std::vector<std::string> Json(const std::vector<std::string>& Args, const std::string& Expr) {
    std::vector<std::string> Line = Args;
    Line.insert(Line.begin(), "--json");
    // The command stays first: --json goes after it.
    std::swap(Line[0], Line[1]);
    const TRun R = Ctl(Line, testsupport::Python() + " -c " +
                                 ShellQuote("import json,sys\nd=json.load(sys.stdin)\nprint(" + Expr + ")"));
    EXPECT_EQ(R.Status, 0) << R.Err;
    return R.Out;
  }

  static testsupport::TSimulator* Sim;
  static std::string Dir;
};

testsupport::TSimulator* CtlUnitsTest::Sim = nullptr;
std::string CtlUnitsTest::Dir;

bool Has(const std::vector<std::string>& Lines, const std::string& Line) {
  return std::find(Lines.begin(), Lines.end(), Line) != Lines.end();
}

// The simulator's factory program: Move_1=1000, Vel_1=1000, Acc_1=2000,
// Move_2=2000, Move_3=-1500, Time_4=500, mode 1. The option wins over the
// file; without either the listing is as it always was.
TEST_F(CtlUnitsTest, ReadAndStatusShowMillimetresBesideThePulses) {
  Put(File("200.kvx"), "[Settings]\nPort=\nPulsesPerMm=200\n");
  Put(File("400.kvx"), "[Settings]\nPort=\nPulsesPerMm=400\n");
  const struct {
    std::vector<std::string> Options;
    std::vector<std::string> Read;
  } Cases[] = {
      {{"--pulses-per-mm", "400"},
       {"Move_1=1000 (2.5 mm)", "Vel_1=1000 (2.5 mm/s)", "Acc_1=2000 (5 mm/s²)", "Move_2=2000 (5 mm)",
        "Move_3=-1500 (-3.75 mm)", "Time_4=500", "MotionType=1"}},
      {{"--pulses-per-mm", "78,74"}, {"Move_2=2000 (25.4 mm)", "Vel_1=1000 (12.7 mm/s)"}},
      {{"--units-from", File("400.kvx")}, {"Move_2=2000 (5 mm)"}},
      {{"--units-from", File("200.kvx"), "--pulses-per-mm", "400"}, {"Move_2=2000 (5 mm)"}},
      {{}, {"Move_1=1000", "Move_2=2000", "Time_4=500", "MotionType=1"}},
  };
  for (const auto& C : Cases) {
    std::vector<std::string> Args = {"read"};
    Args.insert(Args.end(), C.Options.begin(), C.Options.end());
    const TRun R = Ctl(Args);
    ASSERT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(R.Out.size(), motion::ValueCount);
    for (const std::string& Line : C.Read)
      EXPECT_TRUE(Has(R.Out, Line)) << Line << " in read " << C.Options.size();
  }
  const TRun Status = Ctl({"status", "--pulses-per-mm", "400"});
  ASSERT_EQ(Status.Status, 0) << Status.Err;
  EXPECT_TRUE(Has(Status.Out, "Impulse=0 (0 mm)"));
  EXPECT_TRUE(Has(Status.Out, "Input_1=0"));
  EXPECT_TRUE(Has(Status.Out, "InfLoop=1 (once)"));
}

// The JSON keeps its fields and adds the setting and the lengths.
TEST_F(CtlUnitsTest, JsonAddsTheMillimetres) {
  EXPECT_EQ(Json({"read", "--pulses-per-mm", "400"},
                 "d['pulses_per_mm'], d['mm']['Move_2'], d['mm']['Acc_1'], 'Time_1' in d['mm'], "
                 "'MotionType' in d['mm'], len(d['mm']), d['values']['Move_2']"),
            std::vector<std::string>{"400 5 5 False False 16 2000"});
  EXPECT_EQ(Json({"status", "--pulses-per-mm", "400"}, "d['mm'], d['mode'], sorted(d['values'])[0]"),
            std::vector<std::string>{"{'Impulse': 0} once Impulse"});
  EXPECT_EQ(Json({"read"}, "'mm' in d, 'pulses_per_mm' in d, len(d['values'])"),
            std::vector<std::string>{"False False 21"});
}

// read -o writes the setting into the file, and a file that has one gives
// it to the next read into it.
TEST_F(CtlUnitsTest, ReadIntoAFileKeepsTheSetting) {
  const std::string Set = File("set.kvx");
  std::filesystem::remove(Set);
  ASSERT_EQ(Ctl({"read", "-o", Set, "--pulses-per-mm", "78.74"}).Status, 0);
  EXPECT_EQ(TParamSet::Read(Set).PulsesPerMm, std::optional<std::string>("78.74"));
  EXPECT_EQ(Json({"read", "-o", Set}, "d['pulses_per_mm'], d['mm']['Move_2']"),
            std::vector<std::string>{"78.74 25.4000508001016"});
  EXPECT_EQ(TParamSet::Read(Set).PulsesPerMm, std::optional<std::string>("78.74"));
  const std::string Plain = File("plain.kvx");
  std::filesystem::remove(Plain);
  ASSERT_EQ(Ctl({"read", "-o", Plain}).Status, 0);
  EXPECT_EQ(TParamSet::Read(Plain).PulsesPerMm, std::nullopt);
}

// A setting that is none is refused before the line, naming what is wrong;
// the file it came from is left as it was.
TEST_F(CtlUnitsTest, BadSettingIsRefused) {
  const std::string Bad = File("bad.kvx");
  const std::string BadText = "[Settings]\nPort=\nPulsesPerMm=0\n";
  Put(Bad, BadText);
  const struct {
    std::vector<std::string> Args;
    int Status;
    std::string Error;
  } Cases[] = {
      {{"status", "--pulses-per-mm", "abc"},
       64,
       "--pulses-per-mm: 'abc' is not a number: it takes a number of pulses per mm from 0.001 to 1000000"},
      {{"read", "--pulses-per-mm", "2000000"}, 64, "'2000000' is more than 1000000"},
      {{"status", "--pulses-per-mm", ""}, 64, "'' is not a number"},
      {{"status", "--units-from", Bad}, 65, Bad + ": PulsesPerMm=0 is less than 0.001"},
      {{"read", "-o", Bad}, 65, Bad + ": PulsesPerMm=0 is less than 0.001"},
      {{"status", "--units-from", File("missing.kvx")}, 65, "Unable to read " + File("missing.kvx")},
  };
  for (const auto& C : Cases) {
    const TRun R = Ctl(C.Args);
    EXPECT_EQ(R.Status, C.Status) << C.Error;
    EXPECT_NE(R.Err.find(C.Error), std::string::npos) << R.Err;
    EXPECT_TRUE(R.Out.empty()) << R.Out.front();
  }
  EXPECT_EQ(Slurp(Bad), BadText);
  // The option wins: the file's value does not count then, and is replaced.
  ASSERT_EQ(Ctl({"read", "-o", Bad, "--pulses-per-mm", "400"}).Status, 0);
  EXPECT_EQ(TParamSet::Read(Bad).PulsesPerMm, std::optional<std::string>("400"));
}

TEST_F(CtlUnitsTest, HelpTellsOfTheOption) {
  for (const char* Command : {"status", "read"}) {
    const TRun R = Ctl({Command, "--help"});
    std::string Text;
    for (const std::string& L : R.Out) Text += L + "\n";
    EXPECT_NE(Text.find("--pulses-per-mm X"), std::string::npos) << Command;
    EXPECT_NE(Text.find("--units-from FILE"), std::string::npos) << Command;
  }
}

}  // namespace
