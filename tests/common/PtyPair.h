#pragma once

// A pseudo-terminal pair for serial tests: the port under test opens the
// slave by name, the test plays the device on the master. The line is raw,
// and both descriptors close on exec: a child process that kept the master
// would keep the line from ever hanging up. Closing the master hangs the
// line up, as an unplugged adapter does.

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace testsupport {

class TPtyPair {
 public:
  struct TOptions {
    // The master also learns when the slave's queues are flushed: every
    // read there starts with a TIOCPKT status byte.
    bool Packet = false;
    // Reads and writes on the master return at once instead of waiting.
    bool NonBlocking = false;
    // The pair keeps a descriptor on the slave (to look into the input
    // queue of the port); otherwise only the port under test holds it.
    bool KeepSlave = false;
  };

  TPtyPair() : TPtyPair(TOptions{}) {}
  explicit TPtyPair(const TOptions& Options) {
    FMaster = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char Name[128] = {};
    const int Slave = FMaster >= 0 && ::grantpt(FMaster) == 0 && ::unlockpt(FMaster) == 0 &&
                              ::ptsname_r(FMaster, Name, sizeof Name) == 0
                          ? ::open(Name, O_RDWR | O_NOCTTY | O_CLOEXEC)
                          : -1;
    if (Slave < 0) {
      Hangup();
      return;
    }
    termios Tio{};
    ::tcgetattr(Slave, &Tio);
    ::cfmakeraw(&Tio);
    ::tcsetattr(Slave, TCSANOW, &Tio);
    if (Options.KeepSlave)
      FSlave = Slave;
    else
      ::close(Slave);
    int On = 1;
    if (Options.Packet) ::ioctl(FMaster, TIOCPKT, &On);
    if (Options.NonBlocking) ::fcntl(FMaster, F_SETFL, ::fcntl(FMaster, F_GETFL) | O_NONBLOCK);
    FSlavePath = Name;
  }
  ~TPtyPair() { Hangup(); }
  TPtyPair(const TPtyPair&) = delete;
  TPtyPair& operator=(const TPtyPair&) = delete;

  bool Valid() const { return FMaster >= 0 && !FSlavePath.empty(); }
  const std::string& SlavePath() const { return FSlavePath; }
  int Master() const { return FMaster; }
  int Slave() const { return FSlave; }

  // Whether no one holds the slave open any more: the master sees a hang-up.
  bool SlaveClosed() const {
    pollfd P{FMaster, 0, 0};
    return FMaster >= 0 && ::poll(&P, 1, 0) == 1 && (P.revents & POLLHUP) != 0;
  }

  // The far end goes away: whoever holds the slave reads end of line.
  void Hangup() {
    for (int* Fd : {&FSlave, &FMaster})
      if (*Fd >= 0) {
        ::close(*Fd);
        *Fd = -1;
      }
  }

 private:
  int FMaster = -1;
  int FSlave = -1;
  std::string FSlavePath;
};

}  // namespace testsupport
