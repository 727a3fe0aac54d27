// tarnvikctl as a script runs it: the real executable against the controller
// simulator on a virtual serial pair.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/device/ParamSet.h"
#include "app/model/MotionModel.h"
#include "app/ports/PortLister.h"
#include "tests/common/PtyPair.h"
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

// What Python prints of Expr over d, a run's JSON object (empty when the
// object does not parse or lacks what Expr asks for).
std::string FromJson(const TRun& R, const std::string& Expr) {
  const TRun P = Shell("printf '%s' " + ShellQuote(Joined(R.Out)) + " | " + testsupport::Python() + " -c " +
                       ShellQuote("import json,sys\nd=json.load(sys.stdin)\nprint(" + Expr + ")"));
  return P.Out.size() == 1 ? P.Out[0] : "";
}

// The "stored" field of a run's JSON object as Python reads it: True or
// False (empty when there is none).
std::string StoredField(const TRun& R) { return FromJson(R, "d[\"stored\"]"); }

std::vector<std::string> LinesOf(const std::string& Text) {
  std::vector<std::string> Out;
  std::istringstream In(Text);
  for (std::string L; std::getline(In, L);) Out.push_back(L);
  return Out;
}

// Another program that has the device Path open without locking it, as a
// script with a plain open() would.
struct TUnlockedHolder : testsupport::TChildProcess {
  explicit TUnlockedHolder(const std::string& Path)
      : TChildProcess({testsupport::Python(), "-c",
                       "import os, sys\n"
                       "fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)\n"
                       "print('READY', flush=True)\n"
                       "sys.stdin.read()\n",
                       Path}) {}
};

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

// The answer is read as soon as it begins, pause or none: without the pause
// every write still reaches the controller, and the read-back matches.
TEST_F(CtlTest, NoWriteReadDelayWritesAndVerifiesAll) {
  testsupport::TSimulator Own(true, {"--verbose"});
  const TRun R = Ctl({"write", "--port", Own.Port(), Demo(), "--verify", "--write-read-delay", "0"});
  ASSERT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(Ctl({"diff", "--port", Own.Port(), Demo(), "--write-read-delay", "0"}).Status, 0);
  // Each register of the program written once, before the reads.
  const std::vector<std::string> Log = Own.Lines();
  const TParamSet File = TParamSet::Read(Demo());
  for (std::size_t I = 0; I < motion::ValueCount; ++I) {
    const motion::TValue& V = motion::Values()[I];
    SCOPED_TRACE(V.FileKey());
    char Prefix[32];
    std::snprintf(Prefix, sizeof Prefix, "request F7 06 %02X %02X %02X %02X", V.Register() >> 8,
                  V.Register() & 0xFF, (std::stoi(*File.Program[I]) >> 8) & 0xFF,
                  std::stoi(*File.Program[I]) & 0xFF);
    EXPECT_EQ(
        std::count_if(Log.begin(), Log.end(), [&](const std::string& L) { return L.rfind(Prefix, 0) == 0; }),
        1)
        << Joined(Log);
  }
}

// Like --timeout's: a value out of its range, or no number, is a wrong
// command line, named, and nothing is sent.
TEST_F(CtlTest, WriteReadDelayOutOfRangeIsRefused) {
  testsupport::TSimulator Own(false, {"--verbose"});
  const std::pair<const char*, const char*> Cases[] = {
      {"-1", "'-1' is not a write-read delay of 0 to 10000 ms"},
      {"10001", "10001 ms is more than the limit of 10000 ms"},
      {"x", "'x' is not a write-read delay of 0 to 10000 ms"},
  };
  for (const auto& [Ms, Message] : Cases) {
    SCOPED_TRACE(Ms);
    for (const char* Command : {"status", "write"}) {
      std::vector<std::string> Args = {Command, "--port", Own.Port()};
      if (std::string(Command) == "write") Args.insert(Args.end(), {Demo(), "--verify"});
      Args.insert(Args.end(), {"--write-read-delay", Ms});
      const TRun R = Ctl(Args);
      EXPECT_EQ(R.Status, 64) << Command;
      const std::vector<std::string> Err = LinesOf(R.Err);
      ASSERT_EQ(Err.size(), 2u) << R.Err;
      EXPECT_EQ(Err[0], std::string("tarnvikctl: --write-read-delay: ") + Message);
      EXPECT_EQ(Err[1].rfind("Usage: tarnvikctl", 0), 0u) << Err[1];
    }
  }
  EXPECT_EQ(RequestsBeforeStatus(Own, {"--write-read-delay", "0"}), 0u);
  const TRun Help = Ctl({"help"});
  EXPECT_NE(Joined(Help.Out).find("  --write-read-delay MS  "), std::string::npos) << Joined(Help.Out);
}

TEST_F(CtlTest, SilentControllerGivesTwo) {
  Sim->WriteLine("mute on");
  ASSERT_TRUE(Sim->WaitForLine("answers muted", 10s));
  const TRun Status = Ctl({"--timeout", "300", "status", "--port", Port()});
  const TRun Write = Ctl({"write", "--port", Port(), Demo(), "--timeout", "300"});
  const std::string Saved = InScratch("silent.kvx");
  std::remove(Saved.c_str());
  const TRun Read = Ctl({"read", "--port", Port(), "-o", Saved, "--timeout", "300"});
  const TRun Json = Ctl({"--json", "status", "--port", Port(), "--timeout", "300"});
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
  // The same shape as any other failure: the status, the lines, what failed.
  EXPECT_EQ(FromJson(Json, "d['status'], d['key'], d['errors']"),
            "2 Version ['" + Port() + ": Version was not read: the controller did not answer']")
      << Joined(Json.Out);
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

// Each mistake in the command line, the file or the port is one line that
// names it, with its exit status; a usage line follows a wrong command line.
// --json's object carries the same status and lines, and nothing reaches
// the controller.
TEST_F(CtlTest, MistakeIsOneLineAndItsStatus) {
  testsupport::TSimulator Own(false, {"--verbose"});
  const std::string P = Own.Port();
  auto File = [](const std::string& Name, const std::string& Text) {
    const std::string Path = InScratch(Name);
    std::ofstream(Path, std::ios::binary) << Text;
    return Path;
  };
  // The demo with one key's value replaced.
  auto Edited = [&File](const std::string& Key, const std::string& Value) {
    std::string Text;
    std::istringstream In(Slurp(Demo()));
    for (std::string Line; std::getline(In, Line);)
      Text += (Line.rfind(Key + "=", 0) == 0 ? Key + "=" + Value : Line) + "\n";
    return File(Key + ".kvx", Text);
  };
  const std::string Empty = File("empty.kvx", "");
  const std::string Notes = File("notes.kvx", "Oil the axis first.\n[Other]\nMove_1=5\n");
  const std::string Image = File("image.kvx", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
  const std::string NoKeys =
      ": not a parameter file: none of the keys Move_1 to MotionType of [Program] is in it";
  const std::string Vel1 = Edited("Vel_1", "800.7"), Move4 = Edited("Move_4", "-40000"),
                    Time2 = Edited("Time_2", "70000"), Mode = Edited("MotionType", "4");
  struct TCase {
    std::vector<std::string> Args;
    int Status;
    std::string Message;
  };
  const TCase Cases[] = {
      {{}, 64, "a command is required"},
      {{"bogus"}, 64, "unknown command 'bogus'"},
      {{"help", "bogus"}, 64, "help: unknown command 'bogus'"},
      {{"status"}, 64, "status: --port is required"},
      {{"status", "-p"}, 64, "status: --port needs a value"},
      {{"status", "-p", P, "--verfy"}, 64, "status: unknown option '--verfy'"},
      {{"-p", P, "status"}, 64, "status: -p goes after the command"},
      {{"diff", "-p", P, Demo(), "b"}, 64, "diff: unexpected argument 'b'"},
      {{"--timeout", "0", "status", "-p", P}, 64, "--timeout: '0' is not a time-out of 1 to 10000 ms"},
      {{"write", "-p", P, Empty}, 65, Empty + NoKeys},
      {{"diff", "-p", P, Notes}, 65, Notes + NoKeys},
      {{"write", "-p", P, Image}, 65, Image + ": not a parameter file: it is not text"},
      {{"read", "-p", P, "-o", Image}, 65, Image + ": not a parameter file: it is not text"},
      {{"write", "-p", P, Vel1}, 65, Vel1 + ": key Vel_1: '800.7' is not a whole number (0 to 65535)"},
      {{"write", "-p", P, Move4}, 65, Move4 + ": key Move_4: '-40000' is out of range (-32768 to 32767)"},
      {{"diff", "-p", P, Time2}, 65, Time2 + ": key Time_2: '70000' is out of range (0 to 65535)"},
      {{"write", "-p", P, Mode},
       65,
       Mode + ": key MotionType: '4' is out of range (0 to 3: 0 endless, 1 once, 2 sequential, 3 cyclic)"},
      {{"status", "-p", ""}, 69, "Port '' cannot be opened: it names no port"},
      {{"store", "-p", "/nonexistent/tty"},
       69,
       "Port /nonexistent/tty cannot be opened: No such file or directory"},
      {{"read", "-p", Empty}, 69, "Port " + Empty + " cannot be opened: it is not a serial port"},
  };
  const std::string Untouched = Slurp(Image);
  for (const TCase& C : Cases) {
    SCOPED_TRACE(Joined(C.Args));
    const TRun R = Ctl(C.Args);
    EXPECT_EQ(R.Status, C.Status);
    EXPECT_TRUE(R.Out.empty()) << Joined(R.Out);
    const std::vector<std::string> Err = LinesOf(R.Err);
    ASSERT_EQ(Err.size(), C.Status == 64 ? 2u : 1u) << R.Err;
    EXPECT_EQ(Err[0], "tarnvikctl: " + C.Message);
    if (C.Status == 64) {
      EXPECT_EQ(Err[1].rfind("Usage: tarnvikctl", 0), 0u) << Err[1];
    }
    std::vector<std::string> Json = {"--json"};
    Json.insert(Json.end(), C.Args.begin(), C.Args.end());
    const TRun J = Ctl(Json);
    EXPECT_EQ(J.Status, C.Status);
    EXPECT_EQ(FromJson(J, "d['status'], len(d['errors']), d['errors'][0]"),
              std::to_string(C.Status) + " 1 " + C.Message)
        << Joined(J.Out);
  }
  EXPECT_EQ(Slurp(Image), Untouched);
  EXPECT_EQ(RequestsBeforeStatus(Own, {}), 0u);

  const TRun Help = Ctl({"help"});
  EXPECT_EQ(Help.Status, 0) << Help.Err;
  EXPECT_NE(Joined(Help.Out).find("  --timeout MS  "), std::string::npos) << Joined(Help.Out);
  EXPECT_EQ(Joined(Help.Out).find("INT"), std::string::npos) << Joined(Help.Out);
  const TRun HelpWrite = Ctl({"help", "write"});
  EXPECT_EQ(HelpWrite.Status, 0);
  EXPECT_NE(Joined(HelpWrite.Out).find("Usage: tarnvikctl write [OPTIONS] FILE"), std::string::npos);
}

// Only the device tarnvikctl opens counts, by what it is rather than by its
// name: a program that has it open without a lock is refused with 69 before
// a request goes out, and let through with --shared; whoever holds the far
// end of the pseudo-terminal (the simulator, the test itself) is the line.
TEST_F(CtlTest, UnlockedHolderOfThePortIsRefusedUnlessShared) {
  testsupport::TSimulator Own(false, {"--verbose"});
  const std::string Link = InScratch("controller");
  std::remove(Link.c_str());
  std::filesystem::create_symlink(Own.Port(), Link);
  {
    TUnlockedHolder Holder(Own.Port());
    const std::string Line = "Port " + Link + " is also open in another program (python3, PID " +
                             std::to_string(Holder.Pid()) +
                             "), which has not locked it; --shared uses it all the same";
    for (const char* Command : {"status", "read", "store"}) {
      const TRun R = Ctl({Command, "--port", Link});
      EXPECT_EQ(R.Status, 69) << Command;
      EXPECT_EQ(R.Err, "tarnvikctl: " + Line + "\n") << Command;
    }
    const TRun Json = Ctl({"--json", "write", "--port", Link, Demo()});
    EXPECT_EQ(FromJson(Json, "d['status'], d['stored'], d['errors'][0]"), "69 False " + Line);
    EXPECT_EQ(RequestsBeforeStatus(Own, {"--shared"}), 0u);
  }
  std::remove(Link.c_str());

  testsupport::TPtyPair::TOptions Both;
  Both.KeepSlave = true;
  testsupport::TPtyPair Line(Both);
  const TRun Silent = Ctl({"status", "--port", Line.SlavePath(), "--timeout", "300"});
  EXPECT_EQ(Silent.Status, 2) << Silent.Err;
}

// A command that went through says in one line what it did, to which port
// or file; -q keeps it quiet (--json's object is the whole output, as the
// tests that read it show).
// A parameter file's port times count unless the command line gives them:
// ones that are no times are refused with nothing on the wire, and options
// stand in for them. Read saves the times the port was opened with.
TEST_F(CtlTest, FileTimesCountUnlessGiven) {
  testsupport::TSimulator Own(false, {"--verbose"});
  const std::string Bad = InScratch("times.kvx"), Saved = InScratch("saved-times.kvx");
  std::string Text = Slurp(Demo());
  Text.insert(Text.find("Type=0\n") + 7, "Timeout=0\nWriteReadDelay=2.5\n");
  std::ofstream(Bad) << Text;
  const TRun Refused = Ctl({"write", "--port", Own.Port(), Bad});
  EXPECT_EQ(Refused.Status, 65);
  EXPECT_NE(Refused.Err.find(Bad + ": Timeout=0 is not a whole number of ms from 1 to 10000\n"),
            std::string::npos)
      << Refused.Err;
  EXPECT_NE(Refused.Err.find(Bad + ": WriteReadDelay=2.5 is not a whole number of ms from 0 to 10000\n"),
            std::string::npos)
      << Refused.Err;
  EXPECT_EQ(RequestsBeforeStatus(Own, {}), 0u);
  const TRun Given =
      Ctl({"write", "--port", Own.Port(), Bad, "--verify", "--timeout", "500", "--write-read-delay", "0"});
  EXPECT_EQ(Given.Status, 0) << Given.Err;

  std::remove(Saved.c_str());
  ASSERT_EQ(Ctl({"read", "--port", Own.Port(), "-o", Saved, "--timeout", "750"}).Status, 0);
  EXPECT_NE(Slurp(Saved).find("\nType=0\nTimeout=750\nWriteReadDelay=100\n"), std::string::npos)
      << Slurp(Saved);
  // Read as the file reads it: a leading 0 is no octal.
  ASSERT_EQ(Ctl({"read", "--port", Own.Port(), "-o", Saved, "--timeout", "0750"}).Status, 0);
  EXPECT_NE(Slurp(Saved).find("\nTimeout=750\n"), std::string::npos) << Slurp(Saved);
  const TRun Back = Ctl({"diff", "--port", Own.Port(), Saved});
  EXPECT_EQ(Back.Status, 0) << Back.Err;
}

TEST_F(CtlTest, DoneIsSaidInOneLineUnlessQuiet) {
  testsupport::TSimulator Own(false, {"--verbose"});
  const std::string P = Own.Port(), Saved = InScratch("saved.kvx");
  const std::string Wrote = "Wrote 21 values from " + Demo() + " to " + P;
  struct TCase {
    std::vector<std::string> Args;
    std::string Said;
    bool Quiet;  // run again with -q
  };
  const TCase Cases[] = {
      {{"write", "--port", P, Demo()}, Wrote, false},
      {{"write", "--port", P, Demo(), "--verify", "--store"},
       Wrote + ", read them back the same and stored them in the controller's permanent memory",
       false},
      {{"read", "--port", P, "-o", Saved}, "Read 21 values from " + P + " into " + Saved, true},
      {{"store", "--port", P},
       "Stored the values the controller on " + P + " works with in its permanent memory",
       true},
  };
  std::remove(Saved.c_str());
  for (const TCase& C : Cases) {
    SCOPED_TRACE(Joined(C.Args));
    const TRun R = Ctl(C.Args);
    EXPECT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(Joined(R.Out), C.Said + "\n");
    EXPECT_EQ(R.Err, "");
    if (!C.Quiet) continue;
    std::vector<std::string> Args = C.Args;
    Args.insert(Args.begin() + 1, "-q");
    const TRun Q = Ctl(Args);
    EXPECT_EQ(Q.Status, 0) << Q.Err;
    EXPECT_TRUE(Q.Out.empty()) << Joined(Q.Out);
  }
  EXPECT_EQ(TParamSet::Read(Saved).Program, TParamSet::Read(Demo()).Program);
}

// The mode is a number on the wire; status gives its meaning beside it.
TEST_F(CtlTest, StatusNamesTheMode) {
  testsupport::TSimulator Own(false, {"--verbose"});
  const std::string Register = std::to_string(motion::Mode().Register);
  const std::pair<const char*, const char*> Cases[] = {{"1", "once"}, {"3", "cyclic"}, {"7", ""}};
  for (const auto& [Value, Meaning] : Cases) {
    SCOPED_TRACE(Value);
    Own.WriteLine("set " + Register + " " + Value);
    ASSERT_TRUE(Own.WaitForLine("register " + Register + " = " + Value, 10s));
    const TRun R = Ctl({"status", "--port", Own.Port()});
    ASSERT_EQ(R.Status, 0) << R.Err;
    ASSERT_FALSE(R.Out.empty());
    EXPECT_EQ(R.Out.back(),
              "InfLoop=" + std::string(Value) + " (" + (*Meaning ? Meaning : "no such mode") + ")");
    EXPECT_EQ(FromJson(Ctl({"--json", "status", "--port", Own.Port()}), "d['values']['InfLoop'], d['mode']"),
              std::string(Value) + " " + Meaning);
  }
}

// What tarnvikctl ports says of each kind of port, in English; the windows
// keep their Russian.
TEST(CtlPortsTest, PortsAreDescribedInEnglish) {
  auto Facts = [](const char* Bus, const char* Product, const char* Driver, bool Uart) {
    ports::TPortFacts F;
    F.Path = "/dev/ttyX0";
    F.Bus = Bus;
    F.Product = Product;
    F.Driver = Driver;
    F.UartFound = Uart;
    return F;
  };
  const std::pair<ports::TPortFacts, const char*> Cases[] = {
      {Facts("usb", "", "cdc_acm", true), "USB adapter"},
      {Facts("pnp", "", "serial", true), "built-in port"},
      {Facts("platform", "", "serial", false), "built-in port, no UART found"},
      {Facts("pci", "", "exar_serial", true), "PCI card, exar_serial"},
      {Facts("pci", "", "", true), "PCI card"},
  };
  for (const auto& [F, Text] : Cases) {
    EXPECT_EQ(ports::TPortLister::Describe(F, ports::TLanguage::English), Text);
    EXPECT_NE(ports::TPortLister::Describe(F), Text) << "the windows' text is Russian";
  }
}

}  // namespace
