#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ctl/CtlTrace.h"

// The interrupt hold and the output file on POSIX: blocked signals, and a
// temporary beside the file renamed over it.
namespace ctl {

TInterruptHold::TInterruptHold() {
  sigemptyset(&FHeld);
  sigaddset(&FHeld, SIGINT);
  sigaddset(&FHeld, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &FHeld, &FOld);
}

TInterruptHold::~TInterruptHold() {
  // One that came after the last look still ends the process, now that
  // what was taken is written.
  pthread_sigmask(SIG_SETMASK, &FOld, nullptr);
}

bool TInterruptHold::Interrupted() {
  if (FSeen) return true;
  const timespec Now{0, 0};
  FSeen = sigtimedwait(&FHeld, nullptr, &Now) > 0;
  return FSeen;
}

TOutputFile::~TOutputFile() {
  if (FFd >= 0) ::close(FFd);
  if (!FTemp.empty()) ::unlink(FTemp.c_str());
}

std::string TOutputFile::Open(const std::string& Path) {
  struct stat St;
  if (::stat(Path.c_str(), &St) == 0 && S_ISDIR(St.st_mode))
    return Path + ": cannot be written: it is a directory";
  FPath = Path;
  FTemp = Path + ".XXXXXX";
  FFd = ::mkstemp(FTemp.data());
  if (FFd < 0) {
    const int E = errno;
    FTemp.clear();
    return Path + ": cannot be written: " + std::strerror(E);
  }
  // mkstemp makes it 0600; the file gets what any new file would.
  const mode_t Mask = ::umask(0);
  ::umask(Mask);
  (void)::fchmod(FFd, 0666 & ~Mask);
  return {};
}

std::string TOutputFile::Commit(const std::string& Text) {
  std::size_t Done = 0;
  while (Done < Text.size()) {
    const ssize_t N = ::write(FFd, Text.data() + Done, Text.size() - Done);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) return FPath + ": cannot be written: " + std::strerror(N < 0 ? errno : EIO);
    Done += static_cast<std::size_t>(N);
  }
  const int Synced = ::fsync(FFd) == 0 ? 0 : errno;
  const int Closed = ::close(FFd) == 0 ? 0 : errno;
  FFd = -1;
  if (Synced != 0 || Closed != 0)
    return FPath + ": cannot be written: " + std::strerror(Synced ? Synced : Closed);
  if (::rename(FTemp.c_str(), FPath.c_str()) != 0)
    return FPath + ": cannot be written: " + std::strerror(errno);
  FTemp.clear();
  return {};
}

}  // namespace ctl
