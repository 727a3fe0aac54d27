#pragma once

// Helpers for end-to-end tests: a virtual serial pair, child processes with a
// bounded start-up, and the peers (the pymodbus slave, the simulator).

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

using namespace std::chrono_literals;

// A child process whose stdout (and optionally stderr) is read line by line.
// Construction waits, with a bound, for a line containing ReadyText and
// throws std::runtime_error (with the child's output) when it does not come.
// Destruction sends SIGTERM, waits with a bound, then SIGKILLs and reaps.
// The child also gets SIGTERM should the test process die first.
class TChildProcess {
 public:
  struct TOptions {
    std::string ReadyText = "READY";  // empty: do not wait
    std::chrono::milliseconds StartBound = 15s;
    bool MergeStderr = false;
  };

  explicit TChildProcess(const std::vector<std::string>& Argv);
  TChildProcess(const std::vector<std::string>& Argv, const TOptions& Options);
  ~TChildProcess();
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  pid_t Pid() const { return FPid; }
  // Lines read so far (the last few thousand).
  std::vector<std::string> Lines() const;
  // The first line read so far that starts with Prefix, without the prefix.
  bool FindLine(const std::string& Prefix, std::string& Rest) const;
  // Waits until a line containing Text arrives (lines read earlier count too
  // unless they were consumed by an earlier wait); false after Bound.
  bool WaitForLine(const std::string& Text, std::chrono::milliseconds Bound, std::string* Line = nullptr);
  // Writes Text and a newline to the child's stdin.
  void WriteLine(const std::string& Text);
  // Closes the child's stdin.
  void CloseInput();
  // Waits up to Bound for the child to end; its exit status, or -1.
  int WaitExit(std::chrono::milliseconds Bound);
  bool Running();

 private:
  void ReadLoop();
  void Stop();

  pid_t FPid = -1;
  int FIn = -1, FOut = -1, FWake = -1;
  bool FReaped = false;
  int FStatus = -1;
  mutable std::mutex FLock;
  std::condition_variable FArrived;
  std::deque<std::string> FLines;
  std::size_t FConsumed = 0;  // lines before this index were matched by a wait
  std::size_t FDropped = 0;
  bool FEof = false;
  std::thread FReader;
};

// Two pseudo-terminals joined by socat: whatever one end writes, the other
// reads. Each end has a stable path (a symbolic link in a private temporary
// directory that goes away with the pair).
class TVirtualSerialPair {
 public:
  explicit TVirtualSerialPair(std::chrono::milliseconds Bound = 10s);
  ~TVirtualSerialPair();
  TVirtualSerialPair(const TVirtualSerialPair&) = delete;
  TVirtualSerialPair& operator=(const TVirtualSerialPair&) = delete;

  const std::string& EndA() const { return FEndA; }
  const std::string& EndB() const { return FEndB; }

 private:
  std::string FDir, FEndA, FEndB;
  TChildProcess* FSocat = nullptr;
};

// The independent slave (tests/support/pymodbus_slave.py, see its contents
// there) serving Port as station 247; Silent: it never answers.
class TPymodbusSlave : public TChildProcess {
 public:
  explicit TPymodbusSlave(const std::string& Port, bool Silent = false, int Station = 247);
};

// Another program that holds the serial device Path exclusively, as a
// terminal program would; it prints READY once it does.
class TPortHolder : public TChildProcess {
 public:
  explicit TPortHolder(const std::string& Path);
};

// The controller simulator on its own virtual pair; Port() is the end to open.
class TSimulator : public TChildProcess {
 public:
  explicit TSimulator(bool Pace = false, const std::vector<std::string>& Extra = {});
  const std::string& Port() const { return FPort; }

 private:
  std::string FPort;
};

// Where things are: the source tree (TARNVIK_SOURCE_DIR or the configured
// one), the pymodbus slave script, the simulator binary (TARNVIK_SIM or the
// built one), and Debian's interpreter that carries pymodbus.
std::string SourceDir();
std::string SlaveScript();
std::string SimulatorPath();
std::string Python();

// Empty when the peers can run here, else what is missing (for GTEST_SKIP).
std::string MissingPeers();

}  // namespace testsupport
