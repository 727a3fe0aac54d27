// The command-line cases that read the same on every system: run against
// the Linux tarnvikctl here, and against tarnvikctl.exe under Wine by
// tests/wine/ctl_cases.sh (the suite CtlCases). A path or port in a case
// goes through ToolPath or ToolPort; where the result is the system's own,
// the case says what Windows answers.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/device/ParamSet.h"
#include "app/model/MotionModel.h"
#include "tests/ctl/CtlRun.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using namespace ctltest;

struct TCase {
  std::vector<std::string> Args{};
  int Status = 0;
  // Standard error's first line after "tarnvikctl: "; empty: nothing on it.
  std::string Err{};
  // The start of a line that standard output holds; empty: none asked for.
  std::string Out{};
  int OutLines = -1;      // how many lines of output; -1: any
  std::string NotOut{};   // what no line of output holds
  std::string Console{};  // told to the simulator first, and its answer
  std::string Answer{};
  std::string Saved{};  // a file the run writes (as Linux names it): the demo's values, this port
  // Where Windows answers otherwise: its port list.
  std::optional<std::string> WindowsOut{};
};

// A wrong command line, a bad file and a port that does not open are
// refused before the wire: one line that names the mistake, with its status
// (a usage line after a wrong command line), nothing on standard output, and
// --json's object carrying the same status and line.
bool Refused(const TCase& C) { return C.Status >= 64; }

void Check(testsupport::TSimulator& Sim, const TCase& C) {
  SCOPED_TRACE(Joined(C.Args));
  if (!C.Console.empty()) {
    Sim.WriteLine(C.Console);
    ASSERT_TRUE(Sim.WaitForLine(C.Answer, 10s));
  }
  const TRun R = Ctl(C.Args);
  EXPECT_EQ(R.Status, C.Status) << R.Err;
  const std::string& Err = C.Err;
  const std::vector<std::string> ErrLines = LinesOf(R.Err);
  if (Err.empty()) {
    EXPECT_EQ(R.Err, "");
  } else {
    ASSERT_EQ(ErrLines.size(), C.Status == 64 ? 2u : 1u) << R.Err;
    EXPECT_EQ(ErrLines[0], "tarnvikctl: " + Err);
    if (C.Status == 64) {
      EXPECT_EQ(ErrLines[1].rfind("Usage: tarnvikctl", 0), 0u) << ErrLines[1];
    }
  }
  const std::string Out = OnWine() && C.WindowsOut ? *C.WindowsOut : C.Out;
  if (Refused(C)) {
    EXPECT_TRUE(R.Out.empty()) << Joined(R.Out);
  }
  if (!Out.empty()) {
    bool Found = false;
    for (const std::string& L : R.Out) Found = Found || L.rfind(Out, 0) == 0;
    EXPECT_TRUE(Found) << "no line begins '" << Out << "' in:\n" << Joined(R.Out);
  }
  if (C.OutLines >= 0) {
    EXPECT_EQ(R.Out.size(), static_cast<std::size_t>(C.OutLines)) << Joined(R.Out);
  }
  if (!C.NotOut.empty()) {
    EXPECT_EQ(Joined(R.Out).find(C.NotOut), std::string::npos) << Joined(R.Out);
  }
  if (!C.Saved.empty()) {
    const TParamSet Back = TParamSet::Read(C.Saved);
    EXPECT_EQ(Back.Program, TParamSet::Read(Demo()).Program);
    const auto Port = std::find(C.Args.begin(), C.Args.end(), "--port");
    ASSERT_NE(Port, C.Args.end());
    EXPECT_EQ(Back.Port, *std::next(Port));
  }
  // A failure's --json object carries the same status and line.
  if (!Err.empty()) {
    std::vector<std::string> Json = {"--json"};
    Json.insert(Json.end(), C.Args.begin(), C.Args.end());
    const TRun J = Ctl(Json);
    EXPECT_EQ(J.Status, C.Status);
    EXPECT_EQ(FromJson(J, "d['status'], len(d['errors']), d['errors'][0]"),
              std::to_string(C.Status) + " 1 " + Err)
        << Joined(J.Out);
  }
}

class CtlCases : public testing::Test {
 protected:
  void SetUp() override {
    if (const std::string Missing = testsupport::MissingPeers(); !Missing.empty()) GTEST_SKIP() << Missing;
  }
};

TEST_F(CtlCases, EachGivesItsStatusAndLines) {
  testsupport::TSimulator Sim(false, {"--verbose"});
  const std::string P = ToolPort(Sim.Port());
  const std::string Demo = ToolPath(ctltest::Demo());
  // A file in the scratch folder: its Linux path, and the name the tool is given.
  auto File = [](const std::string& Name, const std::string& Text) {
    const std::string Path = InScratch(Name);
    std::ofstream(Path, std::ios::binary) << Text;
    return Path;
  };
  // The demo with one key's value replaced; the tool's name for it.
  auto Edited = [&File](const std::string& Key, const std::string& Value) {
    std::string Text;
    std::istringstream In(Slurp(ctltest::Demo()));
    for (std::string Line; std::getline(In, Line);)
      Text += (Line.rfind(Key + "=", 0) == 0 ? Key + "=" + Value : Line) + "\n";
    return ToolPath(File(Key + ".kvx", Text));
  };
  const std::string ImagePath = File("image.kvx", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
  const std::string Empty = ToolPath(File("empty.kvx", "")),
                    Notes = ToolPath(File("notes.kvx", "Oil the axis first.\n[Other]\nMove_1=5\n")),
                    Image = ToolPath(ImagePath);
  const std::string NoKeys =
      ": not a parameter file: none of the keys Move_1 to MotionType of [Program] is in it";
  const std::string Vel1 = Edited("Vel_1", "800.7"), Move4 = Edited("Move_4", "-40000"),
                    Time2 = Edited("Time_2", "70000"), Mode = Edited("MotionType", "4");
  const std::string Missing = ToolPort("/nonexistent/tty");
  const std::string SavedPath = InScratch("saved.kvx"), Saved = ToolPath(SavedPath);
  const std::string Wrote = "Wrote 21 values from " + Demo + " to " + P;
  const std::string Vel3 = std::to_string(motion::Register(motion::TRow::Vel, 3));
  const TCase Cases[] = {
      {{}, 64, "a command is required"},
      {{"bogus"}, 64, "unknown command 'bogus'"},
      {{"help", "bogus"}, 64, "help: unknown command 'bogus'"},
      {{"status"}, 64, "status: --port is required"},
      {{"status", "-p"}, 64, "status: --port needs a value"},
      {{"status", "-p", P, "--verfy"}, 64, "status: unknown option '--verfy'"},
      {{"-p", P, "status"}, 64, "status: -p goes after the command"},
      {{"diff", "-p", P, Demo, "b"}, 64, "diff: unexpected argument 'b'"},
      {{"diff", "--port", "x", "a", "b"}, 64, "diff: unexpected argument 'b'"},
      {{"write", "--port", "x"}, 64, "write: FILE is required"},
      {{"store"}, 64, "store: --port is required"},
      {{"store", "--port", "x", "set.kvx"}, 64, "store: unexpected argument 'set.kvx'"},
      {{"--timeout", "0", "status", "-p", P}, 64, "--timeout: '0' is not a time-out of 1 to 10000 ms"},
      {{"--timeout", "0", "ports"}, 64, "--timeout: '0' is not a time-out of 1 to 10000 ms"},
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
      // Under Wine: a COM name mapped to the missing device.
      {{"store", "-p", Missing}, 69, "Port " + Missing + " cannot be opened: No such file or directory"},
      {{"read", "-p", Empty}, 69, "Port " + Empty + " cannot be opened: it is not a serial port"},

      {{"--help"}, 0, "", "Usage: tarnvikctl [OPTIONS] SUBCOMMAND"},
      {{"help"}, 0, "", "  --timeout MS  ", -1, "INT"},
      {{"help", "write"}, 0, "", "Usage: tarnvikctl write [OPTIONS] FILE"},
      // Linux lists no pseudo-terminal; Wine lists the COM names it maps.
      {.Args = {"ports"}, .Status = 0, .WindowsOut = P + "\t"},
      {{"status", "--port", P}, 0, "", "Version=ver. 1.2"},
      // A command that went through says in one line what it did, to which
      // port or file; -q keeps it quiet.
      {{"write", "--port", P, Demo}, 0, "", Wrote, 1},
      {{"write", "--port", P, Demo, "--verify", "--store"},
       0,
       "",
       Wrote + ", read them back the same and stored them in the controller's permanent memory",
       1},
      {.Args = {"read", "--port", P, "-o", Saved},
       .Status = 0,
       .Out = "Read 21 values from " + P + " into " + Saved,
       .OutLines = 1,
       .Saved = SavedPath},
      {.Args = {"read", "-q", "--port", P, "-o", Saved}, .Status = 0, .OutLines = 0, .Saved = SavedPath},
      {{"store", "--port", P},
       0,
       "",
       "Stored the values the controller on " + P + " works with in its permanent memory",
       1},
      {{"store", "-q", "--port", P}, 0, "", "", 0},
      {{"diff", "--port", P, Demo}, 0, "", "", 0},
      // A value changed on the controller is named, and written back.
      {.Args = {"diff", "--port", P, Demo},
       .Status = 1,
       .Out = "Vel_3: file 400, controller 777",
       .OutLines = 1,
       .Console = "set " + Vel3 + " 777",
       .Answer = "register " + Vel3 + " = 777"},
      {{"write", "--port", P, Demo, "--verify"}, 0, "", Wrote + " and read them back the same", 1},
      {{"diff", "--port", P, Demo}, 0, "", "", 0},
      // A silent controller gives 2, naming what was not read or written.
      {.Args = {"--timeout", "300", "status", "--port", P},
       .Status = 2,
       .Err = P + ": Version was not read: the controller did not answer",
       .Console = "mute on",
       .Answer = "answers muted"},
      {{"write", "--port", P, Demo, "--timeout", "300"},
       2,
       P + ": Move_1 was not written: the controller did not answer; written before it: nothing"},
      {{"read", "--port", P, "-o", ToolPath(InScratch("silent.kvx")), "--timeout", "300"},
       2,
       P + ": Move_1 was not read: the controller did not answer"},
      {.Args = {"status", "--port", P},
       .Status = 0,
       .Out = "Version=ver. 1.2",
       .Console = "mute off",
       .Answer = "answers on"},
  };
  const std::string Untouched = Slurp(ImagePath);
  for (const TCase& C : Cases)
    if (Refused(C)) Check(Sim, C);
  EXPECT_EQ(Slurp(ImagePath), Untouched);
  EXPECT_EQ(RequestsBeforeStatus(Sim), 0u);
  for (const TCase& C : Cases)
    if (!Refused(C)) Check(Sim, C);
}

// The far end of a pseudo-terminal that answers the first request (a write
// of one register: the answer is the request) and goes away at the second.
struct TVanishingPeer : testsupport::TChildProcess {
  TVanishingPeer()
      : TChildProcess({testsupport::Python(), "-c",
                       "import os, tty\n"
                       "master, slave = os.openpty()\n"
                       "tty.setraw(slave)\n"
                       "print(os.ttyname(slave))\n"
                       "print('READY', flush=True)\n"
                       "def request():\n"
                       "    got = b''\n"
                       "    while len(got) < 8:\n"
                       "        got += os.read(master, 8 - len(got))\n"
                       "    return got\n"
                       "os.write(master, request())\n"
                       "request()\n"}) {}
  std::string Device() const { return Lines().front(); }
};

// The device going away under a command ends it with 2 and one line that
// names what was not done, neither hanging nor crashing; a recording keeps
// what it took.
TEST_F(CtlCases, LostDeviceEndsWithTwoAndOneLine) {
  {
    SCOPED_TRACE("between two writes");
    TVanishingPeer Peer;
    const std::string P = ToolPort(Peer.Device());
    const TRun R = Ctl({"write", "--port", P, ToolPath(Demo())});
    EXPECT_EQ(R.Status, 2);
    EXPECT_EQ(R.Err,
              "tarnvikctl: " + P +
                  ": Vel_1 was not written: the controller did not answer; written before it: Move_1\n");
  }
  {
    SCOPED_TRACE("during a recording");
    auto Sim = std::make_unique<testsupport::TSimulator>(false, std::vector<std::string>{"--verbose"});
    const std::string P = ToolPort(Sim->Port()), Csv = InScratch("lost.csv"), ErrPath = InScratch("lost.err");
    std::string Line;
    for (const std::string& A : ToolCommand({"trace", "--port", P, "--seconds", "600", "--write-read-delay",
                                             "0", "--timeout", "200", "-o", ToolPath(Csv)}))
      Line += ShellQuote(A) + " ";
    testsupport::TChildProcess::TOptions O;
    O.ReadyText.clear();
    testsupport::TChildProcess Trace({"/bin/sh", "-c", Line + "2>" + ShellQuote(ErrPath)}, O);
    for (int I = 0; I < 2; ++I)
      ASSERT_TRUE(Sim->WaitForLine("request F7 01 00 01 00 05", 60s)) << "sample " << I;
    Sim.reset();
    const int Status = Trace.WaitExit(120s);
    ASSERT_TRUE(WIFEXITED(Status)) << Status;
    EXPECT_EQ(WEXITSTATUS(Status), 2);
    // After the recording's summary, one line says why it stopped.
    const std::string Text = WithoutCarriageReturns(Slurp(ErrPath));
    std::vector<std::string> Err;
    for (const std::string& L : LinesOf(Text))
      if (L.rfind("tarnvikctl: ", 0) == 0) Err.push_back(L);
    ASSERT_EQ(Err.size(), 1u) << Text;
    // Gone while an answer came in, the answer is cut short.
    EXPECT_TRUE(std::regex_match(Err[0], std::regex("tarnvikctl: " + P +
                                                    ": .+ was not read: (the controller did not answer|"
                                                    "communication with the controller failed); the "
                                                    "recording stopped there")))
        << Err[0];
    EXPECT_EQ(LinesOf(Text).back(), Err[0]) << Text;
    EXPECT_EQ(Slurp(Csv).rfind("time_s,counter,", 0), 0u) << Slurp(Csv);
  }
}

}  // namespace
