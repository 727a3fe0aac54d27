// tarnvikctl as a script runs it: the real executable against the controller
// simulator on a virtual serial pair.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/ParamSet.h"
#include "app/model/MotionModel.h"
#include "tests/common/WireCRC.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using testsupport::TChildProcess;

constexpr auto RunBound = 120s;

std::string Tool() { return TARNVIKCTL_PATH; }
std::string Demo() { return testsupport::SourceDir() + "/tools/demo.kvx"; }

struct TRun {
  int Status = -1;
  std::vector<std::string> Out;
  std::string Err;
};

// A directory of this run's own for the files the tests write, so that two
// trees tested at once never share one; removed when the run ends.
const std::string& Scratch() {
  static const struct TScratch {
    std::string Path = testing::TempDir() + "tarnvikctl-XXXXXX";
    TScratch() {
      if (mkdtemp(Path.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    }
    ~TScratch() { std::filesystem::remove_all(Path); }
  } Dir;
  return Dir.Path;
}

std::string InScratch(const std::string& Name) { return Scratch() + "/" + Name; }

std::string Slurp(const std::string& Path) {
  std::ifstream In(Path);
  std::stringstream S;
  S << In.rdbuf();
  return S.str();
}

std::string ShellQuote(const std::string& S) {
  std::string Out = "'";
  for (char C : S) Out += C == '\'' ? std::string("'\\''") : std::string(1, C);
  return Out + "'";
}

// Runs a shell line with $T the tool; its standard output as lines, its
// standard error, and its exit status, told by a last line after the rest.
TRun Shell(const std::string& Line) {
  std::string ErrPath = InScratch("err.XXXXXX");
  const int Fd = mkstemp(ErrPath.data());
  if (Fd >= 0) close(Fd);
  TChildProcess::TOptions O;
  O.ReadyText.clear();
  TChildProcess Child(
      {"/bin/sh", "-c",
       "T=" + ShellQuote(Tool()) + "; " + Line + " 2>" + ShellQuote(ErrPath) + "; echo \"EXIT $?\""},
      O);
  TRun R;
  std::string Last;
  if (!Child.WaitForLine("EXIT ", RunBound, &Last)) {
    ADD_FAILURE() << "no end of: " << Line;
  } else {
    R.Status = std::atoi(Last.substr(Last.find("EXIT ") + 5).c_str());
    for (const std::string& L : Child.Lines())
      if (L.rfind("EXIT ", 0) != 0) R.Out.push_back(L);
  }
  R.Err = Slurp(ErrPath);
  unlink(ErrPath.c_str());
  return R;
}

TRun Ctl(const std::vector<std::string>& Args) {
  std::string Line = "\"$T\"";
  for (const std::string& A : Args) Line += " " + ShellQuote(A);
  return Shell(Line);
}

class CtlTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (const std::string Missing = testsupport::MissingPeers(); Missing.empty())
      Sim = new testsupport::TSimulator(false, {"--verbose"});
  }
  static void TearDownTestSuite() {
    delete Sim;
    Sim = nullptr;
  }
  void SetUp() override {
    if (Sim == nullptr) GTEST_SKIP() << testsupport::MissingPeers();
  }
  static std::size_t Requests() {
    std::size_t N = 0;
    for (const std::string& L : Sim->Lines()) N += L.find("request ") != std::string::npos;
    return N;
  }
  static std::string Port() { return Sim->Port(); }
  static testsupport::TSimulator* Sim;
};

testsupport::TSimulator* CtlTest::Sim = nullptr;

std::string Joined(const std::vector<std::string>& Lines) {
  std::string Out;
  for (const std::string& L : Lines) Out += L + "\n";
  return Out;
}

// The "stored" field of a run's JSON object as Python reads it: True or
// False (empty when there is none).
std::string StoredField(const TRun& R) {
  const TRun P = Shell("printf '%s' " + ShellQuote(Joined(R.Out)) + " | " + testsupport::Python() +
                       " -c 'import json,sys\nprint(json.load(sys.stdin)[\"stored\"])'");
  return P.Out.size() == 1 ? P.Out[0] : "";
}

// The store command as the simulator logs the frame: coil 0 written on.
std::string StoreFrame() {
  std::string S = "request";
  for (const std::uint8_t B : testsupport::WithWireCRC({0xF7, 0x05, 0x00, 0x00, 0xFF, 0x00})) {
    char Hex[4];
    std::snprintf(Hex, sizeof Hex, " %02X", B);
    S += Hex;
  }
  return S;
}

// Requests that wrote coils, once every request before now is in the log:
// the simulator logs in the order it serves, so a read of the version (the
// first thing status asks) seen in the log comes after all of them.
std::size_t CoilWrites(testsupport::TSimulator& Sim) {
  Ctl({"status", "--port", Sim.Port(), "--timeout", "300"});
  EXPECT_TRUE(Sim.WaitForLine("request F7 03 00 FE", 10s));
  std::size_t N = 0;
  for (const std::string& L : Sim.Lines()) {
    N += L.rfind("request F7 05 ", 0) == 0 || L.rfind("request F7 0F ", 0) == 0;
    if (L.rfind("request F7 05 ", 0) == 0) {
      EXPECT_EQ(L, StoreFrame());
    }
  }
  return N;
}

// Runs status on Sim with Args and answers the requests Sim served before
// it: the simulator logs in the order it serves, so once status's first
// request (a read of the version) is in the log, all earlier ones are too.
std::size_t RequestsBeforeStatus(testsupport::TSimulator& Sim, const std::vector<std::string>& Args) {
  std::vector<std::string> Line = {"status", "--port", Sim.Port()};
  Line.insert(Line.end(), Args.begin(), Args.end());
  const TRun R = Ctl(Line);
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_TRUE(Sim.WaitForLine("request F7 03 00 FE", 10s));
  std::size_t N = 0;
  for (const std::string& L : Sim.Lines()) {
    if (L.rfind("request F7 03 00 FE", 0) == 0) break;
    N += L.rfind("request ", 0) == 0;
  }
  return N;
}

// A tarnvikctl command line: Args[0] the command, the port after it and, for
// write, the demo file.
std::vector<std::string> Command(const std::vector<std::string>& Args, const std::string& Port) {
  std::vector<std::string> Out = {"--json", Args[0], "--port", Port};
  if (Args[0] == "write") Out.push_back(Demo());
  Out.insert(Out.end(), Args.begin() + 1, Args.end());
  return Out;
}

TEST_F(CtlTest, WrittenFileVerifiesDiffsEqualAndReadsBackTheSame) {
  const TRun Write = Ctl({"write", "--port", Port(), Demo(), "--verify"});
  ASSERT_EQ(Write.Status, 0) << Write.Err;
  EXPECT_EQ(Ctl({"diff", "--port", Port(), Demo()}).Status, 0);

  const std::string Back = InScratch("back.kvx");
  std::remove(Back.c_str());
  ASSERT_EQ(Ctl({"read", "--port", Port(), "-o", Back}).Status, 0);
  const TParamSet File = TParamSet::Read(Demo()), Read = TParamSet::Read(Back);
  EXPECT_EQ(Read.Program, File.Program);
  EXPECT_EQ(Read.Port, Port());
  std::remove(Back.c_str());

  // The JSON holds what the plain listing holds, for every key.
  const TRun Plain = Ctl({"read", "--port", Port()});
  const TRun Json = Shell("\"$T\" --json read --port " + ShellQuote(Port()) + " | " + testsupport::Python() +
                          " -c 'import json,sys\nfor k,v in json.load(sys.stdin)[\"values\"].items(): "
                          "print(\"%s=%g\" % (k,v))'");
  ASSERT_EQ(Json.Status, 0) << Json.Err;
  EXPECT_EQ(Joined(Json.Out), Joined(Plain.Out));
  EXPECT_EQ(Plain.Out.size(), motion::ValueCount);
}

TEST_F(CtlTest, ValueChangedOnTheControllerIsNamed) {
  ASSERT_EQ(Ctl({"write", "--port", Port(), Demo()}).Status, 0);
  const int Register = motion::Register(motion::TRow::Vel, 3);
  Sim->WriteLine("set " + std::to_string(Register) + " 777");
  ASSERT_TRUE(Sim->WaitForLine("register " + std::to_string(Register) + " = 777", 10s));

  const TRun Diff = Ctl({"diff", "--port", Port(), Demo()});
  EXPECT_EQ(Diff.Status, 1);
  EXPECT_EQ(Joined(Diff.Out), "Vel_3: file 400, controller 777\n");
  EXPECT_EQ(Ctl({"write", "--port", Port(), Demo(), "--verify"}).Status, 0);
}

TEST_F(CtlTest, BadFileIsRefusedWithNothingOnTheWire) {
  struct TCase {
    const char* Key;
    const char* Text;  // nullptr: the key is left out
  };
  const TCase Cases[] = {
      {"Vel_2", nullptr}, {"Acc_1", "fast"}, {"Move_4", "70000"}, {"Dcc_3", "1.5"}, {"MotionType", "7"},
  };
  const std::string Demo = Slurp(::Demo());
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Key);
    const std::string Path = InScratch("bad.kvx");
    std::string Text;
    std::istringstream In(Demo);
    for (std::string Line; std::getline(In, Line);) {
      if (Line.rfind(std::string(C.Key) + "=", 0) == 0) {
        if (C.Text == nullptr) continue;
        Line = std::string(C.Key) + "=" + C.Text;
      }
      Text += Line + "\n";
    }
    std::ofstream(Path) << Text;
    const std::size_t Before = Requests();
    for (const char* Command : {"write", "diff"}) {
      const TRun R = Ctl({Command, "--port", Port(), Path});
      EXPECT_EQ(R.Status, 65) << Command;
      EXPECT_NE(R.Err.find(Path + ": key " + C.Key), std::string::npos) << R.Err;
    }
    EXPECT_EQ(Requests(), Before);
    std::remove(Path.c_str());
  }
  const TRun Missing = Ctl({"write", "--port", Port(), "/nonexistent/set.kvx"});
  EXPECT_EQ(Missing.Status, 65);
  EXPECT_NE(Missing.Err.find("Unable to read /nonexistent/set.kvx"), std::string::npos) << Missing.Err;
}

// Which of two values a file means is not for the tool to guess: every
// command that reads a file refuses it before the port is touched, naming
// the name and both lines, and leaves the file as it was.
TEST_F(CtlTest, NameGivenTwiceIsRefusedWithNothingOnTheWire) {
  struct TCase {
    const char* What;
    const char* Appended;  // after the demo's 26 lines
    const char* Message;
  };
  const TCase Cases[] = {
      {"key again at the end", "Vel_1=900\n", "key Vel_1 is given twice in [Program] (lines 7 and 27)"},
      {"key again in another case", "MOVE_2=5\n", "key Move_2 is given twice in [Program] (lines 11 and 27)"},
      {"section again", "[Settings]\nType=1\n", "section [Settings] is given twice (lines 1 and 27)"},
  };
  testsupport::TSimulator Own(false, {"--verbose"});
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.What);
    const std::string Path = InScratch("twice.kvx");
    const std::string Text = Slurp(Demo()) + C.Appended;
    std::ofstream(Path) << Text;
    const std::vector<std::vector<std::string>> Runs = {
        {"write", "--port", Own.Port(), Path},
        {"write", "--port", Own.Port(), Path, "--verify", "--store"},
        {"diff", "--port", Own.Port(), Path},
        {"read", "--port", Own.Port(), "-o", Path},
    };
    for (const std::vector<std::string>& Args : Runs) {
      const TRun R = Ctl(Args);
      EXPECT_EQ(R.Status, 65) << Joined(Args);
      EXPECT_NE(R.Err.find(Path + ": " + C.Message + "\n"), std::string::npos) << R.Err;
    }
    EXPECT_EQ(Slurp(Path), Text);
  }
  EXPECT_EQ(RequestsBeforeStatus(Own, {}), 0u);
}

// A request waits up to three reads of a quarter of the time-out: past
// 10000 ms the command line is wrong, and nothing is sent.
TEST_F(CtlTest, TimeOutPastItsLimitIsRefused) {
  testsupport::TSimulator Own(false, {"--verbose"});
  for (const char* Ms : {"10001", "600000"}) {
    const TRun R = Ctl({"status", "--port", Own.Port(), "--timeout", Ms});
    EXPECT_EQ(R.Status, 64);
    EXPECT_NE(R.Err.find(std::string("--timeout: ") + Ms + " ms is more than the limit of 10000 ms"),
              std::string::npos)
        << R.Err;
  }
  EXPECT_EQ(RequestsBeforeStatus(Own, {"--timeout", "10000"}), 0u);
}

TEST_F(CtlTest, SilentControllerGivesTwo) {
  Sim->WriteLine("mute on");
  ASSERT_TRUE(Sim->WaitForLine("answers muted", 10s));
  const TRun Status = Ctl({"--timeout", "300", "status", "--port", Port()});
  const TRun Write = Ctl({"write", "--port", Port(), Demo(), "--timeout", "300"});
  const std::string Saved = InScratch("silent.kvx");
  std::remove(Saved.c_str());
  const TRun Read = Ctl({"read", "--port", Port(), "-o", Saved, "--timeout", "300"});
  Sim->WriteLine("mute off");
  ASSERT_TRUE(Sim->WaitForLine("answers on", 10s));
  EXPECT_EQ(Status.Status, 2);
  EXPECT_NE(Status.Err.find("Version was not read: the controller did not answer"), std::string::npos)
      << Status.Err;
  EXPECT_EQ(Write.Status, 2);
  EXPECT_NE(
      Write.Err.find("Move_1 was not written: the controller did not answer; written before it: nothing"),
      std::string::npos)
      << Write.Err;
}

TEST_F(CtlTest, PortThatCannotBeOpenedGivesSixtyNine) {
  testsupport::TVirtualSerialPair Pair;
  testsupport::TPortHolder Holder(Pair.EndA());
  const TRun Held = Ctl({"status", "--port", Pair.EndA()});
  EXPECT_EQ(Held.Status, 69);
  EXPECT_NE(Held.Err.find("Port " + Pair.EndA() + " is held by another program (python3, PID " +
                          std::to_string(Holder.Pid()) + ")"),
            std::string::npos)
      << Held.Err;
  EXPECT_EQ(Ctl({"read", "--port", "/nonexistent/tty"}).Status, 69);
  const TRun Store = Ctl({"--json", "store", "--port", "/nonexistent/tty"});
  EXPECT_EQ(Store.Status, 69);
  EXPECT_EQ(StoredField(Store), "False");
  // A script reading --json learns the same from the object.
  const TRun Json =
      Shell("\"$T\" --json status --port " + ShellQuote(Pair.EndA()) + " | " + testsupport::Python() +
            " -c 'import json,sys\nd=json.load(sys.stdin)\nprint(d[\"status\"], d[\"errors\"][0])'");
  ASSERT_EQ(Json.Out.size(), 1u) << Json.Err;
  EXPECT_EQ(Json.Out[0].rfind("69 Port " + Pair.EndA() + " is held by another program", 0), 0u)
      << Json.Out[0];
}

TEST_F(CtlTest, WrongCommandLineGivesUsage) {
  const std::vector<std::vector<std::string>> Cases = {
      {},
      {"bogus"},
      {"status"},
      {"write", "--port", "x"},
      {"diff", "--port", "x", "a", "b"},
      {"store"},
      {"store", "--port", "x", "set.kvx"},
      {"--timeout", "0", "ports"},
  };
  for (const std::vector<std::string>& Args : Cases) {
    const TRun R = Ctl(Args);
    EXPECT_EQ(R.Status, 64) << Joined(Args);
    EXPECT_NE(R.Err.find("Usage: tarnvikctl"), std::string::npos) << R.Err;
  }
}

// Written with --store, or stored afterwards, the file survives the
// controller's power cycle; written alone it is gone, and the factory's
// values are back.
TEST_F(CtlTest, StoredValuesSurviveAPowerCycle) {
  struct TCase {
    const char* Name;
    std::vector<std::vector<std::string>> Runs;
    std::vector<std::string> Stored;  // each run's "stored"
    std::size_t Stores;
    int DiffAfter;
  };
  const TCase Cases[] = {
      {"write --verify --store", {{"write", "--verify", "--store"}}, {"True"}, 1, 0},
      {"write --verify", {{"write", "--verify"}}, {"False"}, 0, 1},
      {"write, then store", {{"write"}, {"store"}}, {"False", "True"}, 1, 0},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    testsupport::TSimulator Own(false, {"--verbose"});
    for (std::size_t I = 0; I < C.Runs.size(); ++I) {
      const TRun R = Ctl(Command(C.Runs[I], Own.Port()));
      EXPECT_EQ(R.Status, 0) << R.Err;
      EXPECT_EQ(R.Err.find("not stored"), std::string::npos) << R.Err;
      EXPECT_EQ(StoredField(R), C.Stored[I]) << Joined(R.Out);
    }
    EXPECT_EQ(CoilWrites(Own), C.Stores);
    Own.WriteLine("power-cycle");
    ASSERT_TRUE(Own.WaitForLine("power cycled", 10s));
    const TRun Diff = Ctl({"diff", "--port", Own.Port(), Demo()});
    EXPECT_EQ(Diff.Status, C.DiffAfter) << Diff.Err;
    if (C.DiffAfter) {
      EXPECT_NE(Joined(Diff.Out).find("Vel_1: file 800, controller 1000\n"), std::string::npos);
    }
  }
}

// A controller that does not answer, or does not hold what was written, is
// not told to store, and the message and the JSON say so.
TEST_F(CtlTest, NothingStoredWhenTheControllerFailsOrDiffers) {
  const std::string Vel3 = std::to_string(motion::Register(motion::TRow::Vel, 3));
  struct TCase {
    std::string Console, Answer;
    std::vector<std::string> Args;
    int Status;
    std::string Message;
    std::size_t Stores;  // sent, whether or not answered
  };
  const TCase Cases[] = {
      {"mute on", "answers muted", {"store"}, 2, "not stored: the controller did not answer", 1},
      {"mute on", "answers muted", {"write", "--store"}, 2, "not stored: Move_1 was not written", 0},
      {"mute on",
       "answers muted",
       {"write", "--verify", "--store"},
       2,
       "not stored: Move_1 was not written",
       0},
      {"stuck " + Vel3 + " on",
       "stuck",
       {"write", "--verify", "--store"},
       1,
       "not stored: the controller does not hold the file's values",
       0},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Console + ": " + Joined(C.Args));
    testsupport::TSimulator Own(false, {"--verbose"});
    Own.WriteLine(C.Console);
    ASSERT_TRUE(Own.WaitForLine(C.Answer, 10s));
    std::vector<std::string> Args = Command(C.Args, Own.Port());
    Args.insert(Args.end(), {"--timeout", "300"});
    const TRun R = Ctl(Args);
    EXPECT_EQ(R.Status, C.Status);
    EXPECT_NE(R.Err.find(Own.Port() + ": " + C.Message + "\n"), std::string::npos) << R.Err;
    EXPECT_EQ(StoredField(R), "False") << Joined(R.Out);
    EXPECT_EQ(CoilWrites(Own), C.Stores);
  }
}

}  // namespace
