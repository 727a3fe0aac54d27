#include "SimLink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace sim {

namespace {

bool SameFile(int Fd, const std::string& Path) {
  struct stat A, B;
  return fstat(Fd, &A) == 0 && lstat(Path.c_str(), &B) == 0 && A.st_dev == B.st_dev && A.st_ino == B.st_ino;
}

// The PID the holder wrote into the lock file, for when the kernel cannot name
// it (a holder in another PID namespace shows as 0).
long WrittenPid(int Fd) {
  char Buf[32] = {};
  const ssize_t N = pread(Fd, Buf, sizeof Buf - 1, 0);
  return N > 0 ? std::strtol(Buf, nullptr, 10) : 0;
}

std::string Reason(const std::string& What, const std::string& Path) {
  return "cannot use " + What + " " + Path + ": " + std::strerror(errno);
}

}  // namespace

TLinkClaim::~TLinkClaim() {
  if (FFd < 0) return;
  // Unlinked while still locked: a simulator that opened the old file and
  // gets its lock after us sees that the path names another file and retries.
  if (SameFile(FFd, FLock)) unlink(FLock.c_str());
  close(FFd);
}

bool TLinkClaim::Claim(const std::string& Link, std::string& Error) {
  FLink = Link;
  FLock = Link + ".lock";
  // Each retry follows a holder that ended while we looked; that cannot go on.
  for (int Try = 0; Try < 100; ++Try) {
    const int Fd = open(FLock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (Fd < 0) {
      Error = Reason("the lock file", FLock);
      return false;
    }
    struct flock L = {};
    L.l_type = F_WRLCK;
    L.l_whence = SEEK_SET;
    if (fcntl(Fd, F_SETLK, &L) == 0) {
      if (!SameFile(Fd, FLock)) {
        close(Fd);
        continue;
      }
      FFd = Fd;
      // For people looking; the kernel's answer is what a refused simulator reports.
      const std::string Pid = std::to_string(getpid()) + "\n";
      if (ftruncate(Fd, 0) != 0 || pwrite(Fd, Pid.data(), Pid.size(), 0) < 0) {
        // The lock holds without it.
      }
      return true;
    }
    if (errno != EACCES && errno != EAGAIN) {
      Error = Reason("the lock file", FLock);
      close(Fd);
      return false;
    }
    struct flock Q = {};
    Q.l_type = F_WRLCK;
    Q.l_whence = SEEK_SET;
    const bool Asked = fcntl(Fd, F_GETLK, &Q) == 0;
    const long Written = WrittenPid(Fd);
    close(Fd);
    if (Asked && Q.l_type == F_UNLCK) continue;
    const long Pid = Asked && Q.l_pid > 0 ? Q.l_pid : Written;
    Error = Link + " is held by the simulator with PID " + (Pid > 0 ? std::to_string(Pid) : "unknown") +
            " (give another --link, or --link '' for none)";
    return false;
  }
  Error = "cannot claim " + Link + ": its lock file keeps changing hands";
  return false;
}

bool TLinkClaim::Point(const std::string& Target, bool& Replaced, std::string& Error) {
  struct stat St;
  Replaced = lstat(FLink.c_str(), &St) == 0;
  if (Replaced && !S_ISLNK(St.st_mode)) {
    Error = FLink + " exists and is not a symbolic link";
    return false;
  }
  // Whoever made a link that is there now has ended (we hold the lock), so
  // it is replaced in one step.
  const std::string Tmp = FLink + ".tmp" + std::to_string(getpid());
  unlink(Tmp.c_str());
  if (symlink(Target.c_str(), Tmp.c_str()) != 0 || rename(Tmp.c_str(), FLink.c_str()) != 0) {
    Error = Reason("the link", FLink);
    unlink(Tmp.c_str());
    return false;
  }
  return true;
}

void TLinkClaim::Release(const std::string& Target) {
  char Buf[4096];
  const ssize_t N = readlink(FLink.c_str(), Buf, sizeof Buf - 1);
  if (N > 0 && std::string(Buf, static_cast<std::size_t>(N)) == Target) unlink(FLink.c_str());
}

}  // namespace sim
