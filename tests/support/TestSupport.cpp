/*
 * Runs helper programs as child processes and talks to them through pipes. A reader thread cuts a
 * child's output into lines and queues them under FLock, and callers wait on that queue for a
 * given text. If a ready text is set, construction returns only once the child has printed it.
 * Stop ends the child, wakes the reader and then closes the descriptors. The serial pair owns a
 * socat child and a temporary directory for its two links, while the other peers are themselves
 * children with their own command lines.
 */
#include "tests/support/TestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#ifndef TARNVIK_SUPPORT_SOURCE_DIR
#define TARNVIK_SUPPORT_SOURCE_DIR ""
#endif
#ifndef TARNVIK_SUPPORT_SIM
#define TARNVIK_SUPPORT_SIM ""
#endif

namespace testsupport {

namespace {

constexpr std::size_t KeptLines = 5000;
// Stop can use this bound twice, after SIGTERM and again after SIGKILL, so it may wait about 6 s
// for a stubborn child.
constexpr auto StopBound = 3s;

std::string Joined(const std::vector<std::string>& Parts, const char* Sep) {
  std::string S;
  for (const auto& P : Parts) S += (S.empty() ? "" : Sep) + P;
  return S;
}

int PidFd(pid_t Pid) { return static_cast<int>(syscall(SYS_pidfd_open, Pid, 0)); }

// Waits for Pid to end without polling in steps; true when reaped.
bool WaitPid(pid_t Pid, std::chrono::milliseconds Bound, int& Status) {
  if (waitpid(Pid, &Status, WNOHANG) == Pid) return true;
  const int Fd = PidFd(Pid);
  if (Fd >= 0) {
    // A pidfd turns readable when its process ends, so this poll sleeps until then or until the
    // bound. The waitpid below tells the two cases apart.
    pollfd P{Fd, POLLIN, 0};
    poll(&P, 1, static_cast<int>(Bound.count()));
    close(Fd);
    return waitpid(Pid, &Status, WNOHANG) == Pid;
  }
  // No pidfd on this kernel: look again in short steps until the bound.
  const auto Deadline = std::chrono::steady_clock::now() + Bound;
  while (std::chrono::steady_clock::now() < Deadline) {
    if (waitpid(Pid, &Status, WNOHANG) == Pid) return true;
    // With no descriptors to watch, poll is just a 5 ms sleep.
    poll(nullptr, 0, 5);
  }
  return false;
}

bool Exists(const std::string& Path) {
  struct stat St;
  return stat(Path.c_str(), &St) == 0;
}

}  // namespace

// ---------------------------------------------------------------- TChildProcess

TChildProcess::TChildProcess(const std::vector<std::string>& Argv) : TChildProcess(Argv, TOptions()) {}

TChildProcess::TChildProcess(const std::vector<std::string>& Argv, const TOptions& Options) {
  if (Argv.empty()) throw std::runtime_error("TChildProcess: no program");
  int In[2], Out[2];
  if (pipe2(In, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  if (pipe2(Out, O_CLOEXEC) != 0) {
    close(In[0]);
    close(In[1]);
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  // Everything the child needs is prepared before fork: after it only
  // async-signal-safe calls are allowed.
  std::vector<char*> Args;
  // These pointers lead into Argv's own strings, which stay alive until execvp has used them.
  for (const auto& A : Argv) Args.push_back(const_cast<char*>(A.c_str()));
  Args.push_back(nullptr);
  const pid_t Parent = getpid();
  FPid = fork();
  if (FPid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The death signal covers only a parent that dies after prctl. If the parent went before that,
    // the child already has another one and leaves here.
    if (getppid() != Parent) _exit(126);
    // The copies made by dup2 lack the close-on-exec flag, so they survive execvp while the
    // original pipe ends close themselves.
    dup2(In[0], 0);
    dup2(Out[1], 1);
    if (Options.MergeStderr) dup2(Out[1], 2);
    execvp(Args[0], Args.data());
    _exit(127);
  }
  close(In[0]);
  // The reader sees the end of output only when no write end is left open, so the parent must give
  // up its own copy.
  close(Out[1]);
  if (FPid < 0) {
    close(In[1]);
    close(Out[0]);
    throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  }
  FIn = In[1];
  FOut = Out[0];
  FWake = eventfd(0, EFD_CLOEXEC);
  FReader = std::thread([this] { ReadLoop(); });

  if (!Options.ReadyText.empty() && !WaitForLine(Options.ReadyText, Options.StartBound)) {
    const std::string Seen = Joined(Lines(), "\n");
    // No destructor runs for an object whose constructor throws, and destroying a joinable FReader
    // would terminate the test process. The child and thread are therefore ended before the throw.
    Stop();
    throw std::runtime_error("'" + Joined(Argv, " ") + "' did not print '" + Options.ReadyText + "' within " +
                             std::to_string(Options.StartBound.count()) + " ms; its output:\n" + Seen);
  }
}

TChildProcess::~TChildProcess() { Stop(); }

void TChildProcess::ReadLoop() {
  std::string Partial;
  char Buf[4096];
  for (;;) {
    pollfd P[2] = {{FOut, POLLIN, 0}, {FWake, POLLIN, 0}};
    if (poll(P, 2, -1) < 0 && errno != EINTR) break;
    if (P[1].revents) break;
    // After an interrupted poll, revents still holds the zeros set above, so the loop simply polls
    // again.
    if (!P[0].revents) continue;
    const ssize_t N = read(FOut, Buf, sizeof Buf);
    if (N < 0 && errno == EINTR) continue;
    std::lock_guard<std::mutex> L(FLock);
    if (N <= 0) {
      // Output that ends without a newline still counts as a last line.
      if (!Partial.empty()) FLines.push_back(Partial);
      break;
    }
    Partial.append(Buf, static_cast<std::size_t>(N));
    std::size_t Eol;
    // One read may hold several lines or part of one: "ab\ncd" queues "ab" and keeps "cd" until
    // its newline or the end of output arrives.
    while ((Eol = Partial.find('\n')) != std::string::npos) {
      FLines.push_back(Partial.substr(0, Eol));
      Partial.erase(0, Eol + 1);
      if (FLines.size() > KeptLines) {
        FLines.pop_front();
        // FDropped plus an index into FLines gives a line's number since the start, which stays
        // valid when old lines are discarded.
        ++FDropped;
      }
    }
    FArrived.notify_all();
  }
  std::lock_guard<std::mutex> L(FLock);
  FEof = true;
  FArrived.notify_all();
}

std::vector<std::string> TChildProcess::Lines() const {
  std::lock_guard<std::mutex> L(FLock);
  return {FLines.begin(), FLines.end()};
}

// Searches every kept line from the oldest and ignores FConsumed, so it neither waits nor uses up
// lines for WaitForLine. Rest is left untouched when nothing matches.
bool TChildProcess::FindLine(const std::string& Prefix, std::string& Rest) const {
  std::lock_guard<std::mutex> L(FLock);
  for (const auto& Line : FLines)
    if (Line.compare(0, Prefix.size(), Prefix) == 0) {
      Rest = Line.substr(Prefix.size());
      return true;
    }
  return false;
}

bool TChildProcess::WaitForLine(const std::string& Text, std::chrono::milliseconds Bound, std::string* Line) {
  const auto Deadline = std::chrono::steady_clock::now() + Bound;
  std::unique_lock<std::mutex> L(FLock);
  for (;;) {
    for (std::size_t I = std::max(FConsumed, FDropped) - FDropped; I < FLines.size(); ++I)
      if (FLines[I].find(Text) != std::string::npos) {
        if (Line) *Line = FLines[I];
        // Consumes up to and including the match, so the next call cannot find the same line again
        // but still sees those after it.
        FConsumed = FDropped + I + 1;
        return true;
      }
    FConsumed = FDropped + FLines.size();
    // Checked only after the search, so a text printed just before the child ended is still found.
    if (FEof || std::chrono::steady_clock::now() >= Deadline) return false;
    FArrived.wait_until(L, Deadline);
  }
}

void TChildProcess::WriteLine(const std::string& Text) {
  const std::string Data = Text + "\n";
  std::size_t Done = 0;
  while (FIn >= 0 && Done < Data.size()) {
    const ssize_t N = write(FIn, Data.data() + Done, Data.size() - Done);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) throw std::runtime_error(std::string("writing to the child: ") + std::strerror(errno));
    // A pipe may accept only part of the data, so the loop goes on from the first unwritten byte.
    Done += static_cast<std::size_t>(N);
  }
}

void TChildProcess::CloseInput() {
  if (FIn >= 0) close(FIn);
  FIn = -1;
}

int TChildProcess::WaitExit(std::chrono::milliseconds Bound) {
  // A child can be reaped only once, so the status is kept for later calls. It is the raw wait
  // status, not the exit code: exit 3 gives 768.
  if (!FReaped && FPid > 0 && WaitPid(FPid, Bound, FStatus)) FReaped = true;
  return FReaped ? FStatus : -1;
}

bool TChildProcess::Running() { return WaitExit(0ms) == -1; }

// May be called repeatedly, since each step checks whether it is already done. The reader is
// joined before FOut and FWake are closed because it polls both.
void TChildProcess::Stop() {
  if (FPid > 0 && !FReaped) {
    kill(FPid, SIGTERM);
    if (WaitPid(FPid, StopBound, FStatus)) {
      FReaped = true;
    } else {
      kill(FPid, SIGKILL);
      FReaped = WaitPid(FPid, StopBound, FStatus);
    }
  }
  CloseInput();
  if (FReader.joinable()) {
    // The child's death alone may not end the output, as a process it started can still hold the
    // pipe. The eventfd ends the reader's poll regardless.
    const std::uint64_t One = 1;
    if (write(FWake, &One, sizeof One) < 0) {
    }
    FReader.join();
  }
  for (int* Fd : {&FOut, &FWake})
    if (*Fd >= 0) {
      close(*Fd);
      *Fd = -1;
    }
}

// ---------------------------------------------------------- TVirtualSerialPair

TVirtualSerialPair::TVirtualSerialPair(std::chrono::milliseconds Bound) {
  char Template[] = "/tmp/tarnvik-pair-XXXXXX";
  if (!mkdtemp(Template)) throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
  FDir = Template;
  FEndA = FDir + "/a";
  FEndB = FDir + "/b";
  TChildProcess::TOptions O;
  // socat reports this once both ends exist.
  O.ReadyText = "starting data transfer loop";
  O.StartBound = Bound;
  O.MergeStderr = true;
  try {
    FSocat = new TChildProcess(
        {"socat", "-d", "-d", "pty,raw,echo=0,link=" + FEndA, "pty,raw,echo=0,link=" + FEndB}, O);
  } catch (...) {
    rmdir(FDir.c_str());
    throw;
  }
  if (!Exists(FEndA) || !Exists(FEndB)) {
    delete FSocat;
    rmdir(FDir.c_str());
    throw std::runtime_error("socat did not create " + FEndA + " and " + FEndB);
  }
}

TVirtualSerialPair::~TVirtualSerialPair() {
  // Socat is stopped first, then the links go, because rmdir removes only an empty directory.
  delete FSocat;
  unlink(FEndA.c_str());
  unlink(FEndB.c_str());
  rmdir(FDir.c_str());
}

// --------------------------------------------------------------------- peers

TPymodbusSlave::TPymodbusSlave(const std::string& Port, bool Silent, int Station)
    : TChildProcess([&] {
        std::vector<std::string> A{Python(), SlaveScript(), "--port",
                                   Port,     "--station",   std::to_string(Station)};
        if (Silent) A.push_back("--silent");
        return A;
      }()) {}

// The script takes the port in exclusive mode, then blocks reading stdin, so it holds the port
// until its input is closed or it is stopped.
TPortHolder::TPortHolder(const std::string& Path)
    : TChildProcess({Python(), "-c",
                     "import os, sys, fcntl, termios\n"
                     "fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)\n"
                     "fcntl.ioctl(fd, termios.TIOCEXCL)\n"
                     "print('READY', flush=True)\n"
                     "sys.stdin.read()\n",
                     Path}) {}

TSimulator::TSimulator(bool Pace, const std::vector<std::string>& Extra)
    : TChildProcess([&] {
        std::vector<std::string> A{SimulatorPath(), "--link", ""};
        if (Pace) A.push_back("--pace");
        A.insert(A.end(), Extra.begin(), Extra.end());
        return A;
      }()) {
  if (!FindLine("Port: ", FPort) || !Exists(FPort)) throw std::runtime_error("the simulator named no port");
}

std::string SourceDir() {
  // A variable that is set but empty counts as unset and falls back to the built-in path.
  if (const char* E = std::getenv("TARNVIK_SOURCE_DIR"); E && *E) return E;
  return TARNVIK_SUPPORT_SOURCE_DIR;
}

std::string SlaveScript() { return SourceDir() + "/tests/support/pymodbus_slave.py"; }

std::string SimulatorPath() {
  if (const char* E = std::getenv("TARNVIK_SIM"); E && *E) return E;
  return TARNVIK_SUPPORT_SIM;
}

std::string Python() { return "/usr/bin/python3"; }

// Returns the missing items joined by commas, such as "socat, tarnvik-sim", or an empty string
// when all are present. The Python modules are checked by really importing them.
std::string MissingPeers() {
  std::vector<std::string> Missing;
  if (access("/usr/bin/socat", X_OK) != 0) Missing.push_back("socat");
  if (access(Python().c_str(), X_OK) != 0 ||
      std::system((Python() + " -c 'import pymodbus, serial_asyncio' >/dev/null 2>&1").c_str()) != 0)
    Missing.push_back("pymodbus for " + Python());
  if (!Exists(SlaveScript())) Missing.push_back(SlaveScript());
  if (SimulatorPath().empty() || access(SimulatorPath().c_str(), X_OK) != 0) Missing.push_back("tarnvik-sim");
  return Joined(Missing, ", ");
}

}  // namespace testsupport
