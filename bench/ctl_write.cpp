// tarnvikctl write --verify of the demo set, the real executable as a
// production line runs it, against the simulator paced at 9600 baud: with
// the device map's line settings, then with --write-read-delay 0, then with
// the pause at 0 over tcp:// through Debian's ser2net on the loopback: its
// stock raw accepter, and one that forwards each byte at once. Beside each, the line's minimum for the same
// exchanges: their request and answer bytes at 10 bits a byte, the requests
// as the simulator's --verbose log shows them, each answer's size from its
// request. Prints a small table; the goals with the pause at 0 are at most
// 1.2 times the minimum on the serial line, and over ser2net within 10 % of
// the serial line's figure.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/model/MotionModel.h"
#include "tests/support/Ser2net.h"
#include "tests/support/TestSupport.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

double Median(std::vector<double> V) {
  std::sort(V.begin(), V.end());
  return V[V.size() / 2];
}

// The bytes of a logged request ("request F7 03 00 01 00 01 C1 5C").
std::vector<unsigned> Frame(const std::string& Line) {
  std::istringstream In(Line.substr(Line.find(' ') + 1));
  std::vector<unsigned> Out;
  for (std::string Hex; In >> Hex && Hex != "->";)
    Out.push_back(static_cast<unsigned>(std::stoul(Hex, nullptr, 16)));
  return Out;
}

// What the controller sends back for Request: a read's registers, a write's
// echo of address and count, or an exception.
std::size_t AnswerBytes(const std::string& Line, const std::vector<unsigned>& Request) {
  if (Line.find("-> exception") != std::string::npos) return 5;
  const unsigned Function = Request.size() > 1 ? Request[1] : 0;
  if ((Function == 3 || Function == 4) && Request.size() >= 6) return 5 + 2 * (Request[4] << 8 | Request[5]);
  if ((Function == 1 || Function == 2) && Request.size() >= 6)
    return 5 + ((Request[4] << 8 | Request[5]) + 7) / 8;
  return 8;
}

// One run of the tool to its end, in milliseconds; its exit status in Status.
double Run(const std::vector<std::string>& Args, int& Status) {
  std::vector<char*> Argv;
  for (const std::string& A : Args) Argv.push_back(const_cast<char*>(A.c_str()));
  Argv.push_back(nullptr);
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_addopen(&Actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const auto T0 = std::chrono::steady_clock::now();
  pid_t Pid = -1;
  const int Failed = posix_spawn(&Pid, Argv[0], &Actions, nullptr, Argv.data(), environ);
  posix_spawn_file_actions_destroy(&Actions);
  if (Failed != 0) throw std::runtime_error("cannot start " + Args[0]);
  int WaitStatus = 0;
  while (waitpid(Pid, &WaitStatus, 0) < 0) {
  }
  const auto T1 = std::chrono::steady_clock::now();
  Status = WIFEXITED(WaitStatus) ? WEXITSTATUS(WaitStatus) : -1;
  return std::chrono::duration<double, std::milli>(T1 - T0).count();
}

// A simulator and how much of its log the rounds before have taken.
struct TLine {
  testsupport::TSimulator Sim{true, {"--no-stdin", "--verbose"}};
  std::size_t LoggedExchanges = 0, LoggedBytes = 0;
};

struct TCase {
  const char* Name;
  std::vector<std::string> Extra;
  TLine& Line;
  std::string Port;
};

}  // namespace

int main(int argc, char** argv) {
  int Rounds = 3;
  if (argc == 3 && std::string(argv[1]) == "--rounds") Rounds = std::max(1, std::atoi(argv[2]));
  try {
    // ser2net opens a device only while a connection is up (and a while
    // after), so the serial cases come first and the prompt server has a
    // simulator of its own; the stock server's Telnet accepter is not used.
    TLine Serial, Prompt;
    testsupport::TSer2net Stock(Serial.Sim.Port(), Serial.Sim.Port());
    // Its raw accepter sends what it reads at once: what is left over the
    // serial line through it is the network's own.
    testsupport::TSer2net PromptServer(Prompt.Sim.Port(), Prompt.Sim.Port(), 0, 0, true);
    const std::string Demo = testsupport::SourceDir() + "/tools/demo.kvx";
    const std::vector<std::string> NoPause = {"--write-read-delay", "0"};
    const TCase Cases[] = {
        {"device map's settings (100 ms pause)", {}, Serial, Serial.Sim.Port()},
        {"--write-read-delay 0", NoPause, Serial, Serial.Sim.Port()},
        {"--write-read-delay 0, tcp:// through ser2net", NoPause, Serial, Stock.RawName()},
        {"--write-read-delay 0, tcp:// through ser2net, nodelay, no chardelay", NoPause, Prompt,
         PromptServer.RawName()},
    };
    std::printf(
        "tarnvikctl write --verify %s against the simulator paced at 9600 baud, %d rounds each;\n"
        "line minimum: (request + answer bytes) x 10 bits / 9600 over the exchanges the simulator's\n"
        "--verbose log shows, the answers' sizes from their requests\n\n",
        Demo.c_str(), Rounds);
    std::printf("| case | median (ms) | best (ms) | exchanges | line minimum (ms) | ratio |\n");
    std::printf("|---|---|---|---|---|---|\n");
    int Bad = 0;
    std::vector<double> Medians, Ratios;
    char ModeRead[32];
    std::snprintf(ModeRead, sizeof ModeRead, "request F7 03 %02X %02X 00 01", motion::Mode().Register >> 8,
                  motion::Mode().Register & 0xFF);
    for (const TCase& C : Cases) {
      std::vector<double> Times;
      std::size_t Exchanges = 0, Bytes = 0;
      for (int R = 0; R < Rounds; ++R) {
        std::vector<std::string> Args = {TARNVIKCTL_PATH, "write", "--port", C.Port, Demo, "--verify"};
        Args.insert(Args.end(), C.Extra.begin(), C.Extra.end());
        int Status = -1;
        Times.push_back(Run(Args, Status));
        Bad += Status != 0;
        // The round's last request is the read-back of the mode: once the
        // log has it, it has the whole round.
        if (!C.Line.Sim.WaitForLine(ModeRead, 10s))
          throw std::runtime_error("no read-back of the mode logged");
        std::size_t N = 0, B = 0;
        for (const std::string& L : C.Line.Sim.Lines()) {
          if (L.rfind("request ", 0) != 0) continue;
          const std::vector<unsigned> Request = Frame(L);
          ++N;
          B += Request.size() + AnswerBytes(L, Request);
        }
        // Lines() holds every round so far: this round is what is new.
        Exchanges = N - C.Line.LoggedExchanges;
        Bytes = B - C.Line.LoggedBytes;
        C.Line.LoggedExchanges = N;
        C.Line.LoggedBytes = B;
      }
      const double Minimum = static_cast<double>(Bytes) * 10 * 1000 / 9600;
      Medians.push_back(Median(Times));
      Ratios.push_back(Medians.back() / Minimum);
      std::printf("| %s | %.0f | %.0f | %zu | %.0f | %.2f |\n", C.Name, Medians.back(),
                  *std::min_element(Times.begin(), Times.end()), Exchanges, Minimum, Ratios.back());
    }
    const double StockOver = (Medians[2] / Medians[1] - 1) * 100,
                 PromptOver = (Medians[3] / Medians[1] - 1) * 100;
    std::printf(
        "\ngoals with the pause at 0: on the serial line ratio <= 1.2 (%.2f, %s); over ser2net within\n"
        "10 %% of the serial line: stock accepter %+.1f %% (%s), nodelay and no chardelay %+.1f %% (%s);\n"
        "failed runs %d\n",
        Ratios[1], Ratios[1] <= 1.2 ? "met" : "not met", StockOver, StockOver <= 10 ? "met" : "not met",
        PromptOver, PromptOver <= 10 ? "met" : "not met", Bad);
    return Bad == 0 ? 0 : 1;
  } catch (const std::exception& E) {
    std::fprintf(stderr, "bench_ctl_write: %s\n", E.what());
    return 1;
  }
}
