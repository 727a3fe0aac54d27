// One simulator per link: a second one on a link that a running simulator
// keeps is refused and names it, a link whose simulator is gone is taken over,
// and a simulator removes only a link it made. The real binary, on links in
// temporary folders.

#include <gtest/gtest.h>
#include <modbus/modbus.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

// Tells a refusal from a normal start. The tests append the holder's PID to it, so the wording
// must match the simulator's message exactly, trailing space included.
const char* Held = "is held by the simulator with PID ";

bool HaveSim() { return access(testsupport::SimulatorPath().c_str(), X_OK) == 0; }

// A private folder for each case, so links and lock files left by one cannot affect another. The
// destructor removes whatever is still inside.
class TDir {
 public:
  TDir() : FPath(testing::TempDir() + "tarnvik-link-XXXXXX") {
    // mkdtemp overwrites the X's in place, so FPath holds the real name afterwards.
    if (!mkdtemp(FPath.data())) throw std::runtime_error("mkdtemp failed");
  }
  ~TDir() { std::filesystem::remove_all(FPath); }
  std::string operator/(const std::string& Name) const { return FPath + "/" + Name; }

 private:
  std::string FPath;
};

// lstat looks at the link itself, so a link whose target is gone still counts as existing; stat
// would report it missing.
bool Exists(const std::string& Path) {
  struct stat St;
  return lstat(Path.c_str(), &St) == 0;
}

// Empty when Link is missing or is not a symbolic link. readlink writes no terminating null, so
// the length comes from its result.
std::string Target(const std::string& Link) {
  char Buf[4096];
  const ssize_t N = readlink(Link.c_str(), Buf, sizeof Buf - 1);
  return N > 0 ? std::string(Buf, static_cast<std::size_t>(N)) : std::string();
}

// The firmware version read through Port, or -1: which simulator answers there.
int Version(const std::string& Port) {
  modbus_t* Ctx = modbus_new_rtu(Port.c_str(), 9600, 'N', 8, 1);
  std::uint16_t V = 0;
  // The chain stops at the first step that fails. A register holds 0..65535, so -1 cannot be
  // mistaken for a version.
  const bool Ok = Ctx && modbus_set_slave(Ctx, 247) == 0 && modbus_connect(Ctx) == 0 &&
                  modbus_set_response_timeout(Ctx, 2, 0) == 0 && modbus_read_registers(Ctx, 254, 1, &V) == 1;
  if (Ctx) {
    modbus_close(Ctx);
    modbus_free(Ctx);
  }
  return Ok ? V : -1;
}

// For simulators that may be refused: with a ready text the constructor would throw when READY
// never came. Merging stderr lets the tests read messages written there too.
testsupport::TChildProcess::TOptions Unready() {
  testsupport::TChildProcess::TOptions O;
  O.ReadyText.clear();
  O.MergeStderr = true;
  return O;
}

// Death by a signal does not count, nor does the -1 that WaitExit gives on a timeout.
bool FailedExit(int Status) { return WIFEXITED(Status) && WEXITSTATUS(Status) != 0; }

}  // namespace

TEST(SimLink, ASecondSimulatorIsRefusedAndTheFirstKeepsItsLink) {
  if (!HaveSim()) GTEST_SKIP() << "tarnvik-sim is not built";
  TDir Dir;
  const std::string Link = Dir / "controller";
  testsupport::TSimulator First(false, {"--link", Link});
  ASSERT_EQ(Target(Link), First.Port());

  testsupport::TChildProcess Second({testsupport::SimulatorPath(), "--link", Link}, Unready());
  const int Status = Second.WaitExit(15s);
  EXPECT_TRUE(FailedExit(Status)) << Status;
  const std::vector<std::string> Said = Second.Lines();
  ASSERT_EQ(Said.size(), 1u);
  EXPECT_NE(Said[0].find(Link + " " + Held + std::to_string(First.Pid())), std::string::npos) << Said[0];

  EXPECT_EQ(Target(Link), First.Port());
  // Asked through the link rather than the port, so it also shows that the first simulator still
  // answers after the refusal.
  EXPECT_EQ(Version(Link), 12);

  First.WriteLine("quit");
  EXPECT_EQ(First.WaitExit(15s), 0);
  EXPECT_FALSE(Exists(Link));
  EXPECT_FALSE(Exists(Link + ".lock"));
}

// However close together they start, one keeps the link and the others name it.
TEST(SimLink, SimulatorsStartedTogetherLeaveOneHolder) {
  if (!HaveSim()) GTEST_SKIP() << "tarnvik-sim is not built";
  TDir Dir;
  const std::string Link = Dir / "controller";
  std::vector<std::unique_ptr<testsupport::TChildProcess>> Sims;
  // Unready() keeps each constructor from waiting for READY, so the four starts overlap instead of
  // running one after another.
  for (int I = 0; I < 4; ++I)
    Sims.push_back(std::make_unique<testsupport::TChildProcess>(
        std::vector<std::string>{testsupport::SimulatorPath(), "--link", Link}, Unready()));

  testsupport::TChildProcess* Holder = nullptr;
  std::vector<std::string> Refusals;
  for (auto& S : Sims) {
    std::string Line;
    ASSERT_TRUE(S->WaitForLine("tarnvik-sim: ", 15s, &Line));
    // Any of the four may win, so the first message of each one decides whether it is the holder
    // or was refused.
    if (Line.find(Held) == std::string::npos) {
      EXPECT_EQ(Holder, nullptr) << "two simulators took the link";
      Holder = S.get();
      ASSERT_TRUE(S->WaitForLine("READY", 15s));
    } else {
      Refusals.push_back(Line);
      EXPECT_TRUE(FailedExit(S->WaitExit(15s)));
    }
  }
  ASSERT_NE(Holder, nullptr);
  // Checked only now because a refusal may be read before the holder, and so its PID, is known.
  for (const std::string& R : Refusals)
    EXPECT_NE(R.find(Held + std::to_string(Holder->Pid())), std::string::npos) << R;
  std::string Port;
  ASSERT_TRUE(Holder->FindLine("Port: ", Port));
  EXPECT_EQ(Target(Link), Port);
  EXPECT_EQ(Version(Link), 12);
}

TEST(SimLink, AStaleLinkIsTakenOver) {
  if (!HaveSim()) GTEST_SKIP() << "tarnvik-sim is not built";
  struct TCase {
    const char* Name;
    // Puts something stale at Link; Gone is a path where nothing exists.
    void (*Leave)(const std::string& Link, const std::string& Gone);
  };
  const TCase Cases[] = {
      {"a simulator killed outright leaves its link and its lock file",
       [](const std::string& Link, const std::string&) {
         testsupport::TSimulator Killed(false, {"--link", Link});
         // SIGKILL cannot be caught, so the simulator gets no chance to remove its link. The wait
         // below makes sure it has ended before the next one starts.
         kill(Killed.Pid(), SIGKILL);
         Killed.WaitExit(15s);
       }},
      {"a link to a port that is gone",
       [](const std::string& Link, const std::string& Gone) {
         ASSERT_EQ(symlink(Gone.c_str(), Link.c_str()), 0);
       }},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TDir Dir;
    const std::string Link = Dir / "controller";
    C.Leave(Link, Dir / "gone");
    // A failed ASSERT inside Leave returns only from that lambda, so the setup is confirmed here.
    ASSERT_TRUE(Exists(Link));
    testsupport::TSimulator Next(false, {"--link", Link});
    std::string Said;
    // FindLine does not wait: the line has to come before READY, which the constructor has already
    // waited for.
    ASSERT_TRUE(Next.FindLine("Link: ", Said));
    EXPECT_EQ(Said, Link + " (a stale link replaced)");
    EXPECT_EQ(Target(Link), Next.Port());
    EXPECT_EQ(Version(Link), 12);
  }
}

// What is at the path and is not the simulator's own link stays as it is.
TEST(SimLink, ALinkItDidNotMakeIsLeftInPlace) {
  if (!HaveSim()) GTEST_SKIP() << "tarnvik-sim is not built";
  {
    SCOPED_TRACE("a file that is not a link");
    TDir Dir;
    const std::string Path = Dir / "controller";
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before the simulator starts.
    std::ofstream(Path) << "notes\n";
    testsupport::TChildProcess Sim({testsupport::SimulatorPath(), "--link", Path}, Unready());
    std::string Line;
    EXPECT_TRUE(Sim.WaitForLine("tarnvik-sim: ", 15s, &Line));
    EXPECT_NE(Line.find(Path + " exists and is not a symbolic link"), std::string::npos) << Line;
    EXPECT_TRUE(FailedExit(Sim.WaitExit(15s)));
    std::stringstream Kept;
    Kept << std::ifstream(Path).rdbuf();
    EXPECT_EQ(Kept.str(), "notes\n");
  }
  {
    SCOPED_TRACE("the link pointed elsewhere while the simulator ran");
    TDir Dir;
    const std::string Link = Dir / "controller";
    testsupport::TSimulator Sim(false, {"--link", Link});
    // symlink fails on an existing path, so the new link is made beside the old one and renamed
    // over it. rename replaces the link itself, not its target.
    ASSERT_EQ(symlink("/dev/null", (Dir / "other").c_str()), 0);
    ASSERT_EQ(rename((Dir / "other").c_str(), Link.c_str()), 0);
    Sim.WriteLine("quit");
    EXPECT_EQ(Sim.WaitExit(15s), 0);
    EXPECT_EQ(Target(Link), "/dev/null");
  }
}
