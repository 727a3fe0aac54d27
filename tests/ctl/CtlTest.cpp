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
#include "tests/ctl/CtlRun.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using namespace ctltest;

// One simulator serves all tests of the suite, and its registers outlive each test. A test
// therefore writes the values it relies on and undoes any mode it switches on.
class CtlTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // With a peer missing, Sim stays null and SetUp skips each test with the reason.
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
  // Counts over the simulator's whole life, so only the difference between two calls says
  // something about one test.
  static std::size_t Requests() {
    std::size_t N = 0;
    for (const std::string& L : Sim->Lines()) N += L.find("request ") != std::string::npos;
    return N;
  }
  static std::string Port() { return Sim->Port(); }
  static testsupport::TSimulator* Sim;
};

testsupport::TSimulator* CtlTest::Sim = nullptr;

// The "stored" field of a run's JSON object as Python reads it: True or
// False (empty when there is none).
std::string StoredField(const TRun& R) { return FromJson(R, "d[\"stored\"]"); }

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

// A tarnvikctl command line: Args[0] the command, the port after it and, for
// write, the demo file.
std::vector<std::string> Command(const std::vector<std::string>& Args, const std::string& Port) {
  std::vector<std::string> Out = {"--json", Args[0], "--port", Port};
  if (Args[0] == "write") Out.push_back(Demo());
  Out.insert(Out.end(), Args.begin() + 1, Args.end());
  return Out;
}

// The JSON holds what the plain listing holds, for every key.
TEST_F(CtlTest, JsonReadHoldsWhatTheListingHolds) {
  const TRun Plain = Ctl({"read", "--port", Port()});
  const TRun Json = Shell("\"$T\" --json read --port " + ShellQuote(Port()) + " | " + testsupport::Python() +
                          " -c 'import json,sys\nfor k,v in json.load(sys.stdin)[\"values\"].items(): "
                          "print(\"%s=%g\" % (k,v))'");
  ASSERT_EQ(Json.Status, 0) << Json.Err;
  EXPECT_EQ(Joined(Json.Out), Joined(Plain.Out));
  EXPECT_EQ(Plain.Out.size(), motion::ValueCount);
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

// A silent controller's failure has the shape of any other in the JSON:
// the status, the lines, what failed.
TEST_F(CtlTest, SilentControllerIsNamedInTheJson) {
  Sim->WriteLine("mute on");
  ASSERT_TRUE(Sim->WaitForLine("answers muted", 10s));
  const TRun Json = Ctl({"--json", "status", "--port", Port(), "--timeout", "300"});
  Sim->WriteLine("mute off");
  ASSERT_TRUE(Sim->WaitForLine("answers on", 10s));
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
