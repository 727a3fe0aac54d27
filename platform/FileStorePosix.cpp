#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/FileStore.h"

namespace platform {

namespace {

// Hex digits of the random part of a temporary's name.
constexpr std::size_t TempTagLength = 12;

std::string DirName(const std::string& Path) {
  const std::size_t Slash = Path.find_last_of('/');
  if (Slash == std::string::npos) return ".";
  return Slash == 0 ? "/" : Path.substr(0, Slash);
}

std::string BaseName(const std::string& Path) {
  const std::size_t Slash = Path.find_last_of('/');
  return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

std::string Join(const std::string& Dir, const std::string& Name) {
  return Dir == "/" ? "/" + Name : Dir + "/" + Name;
}

// Root may write anything; a file or directory nobody may write counts as read-only all the same.
bool Writable(const std::string& Path, const struct stat& St) {
  return (St.st_mode & 0222) != 0 && ::faccessat(AT_FDCWD, Path.c_str(), W_OK, AT_EACCESS) == 0;
}

// Follows symbolic links from Path to the name that is to be replaced
// (which need not exist yet).
bool ResolveLinks(std::string Path, std::string& Target) {
  for (int Hop = 0; Hop < 40; ++Hop) {
    struct stat St;
    if (::lstat(Path.c_str(), &St) != 0) {
      if (errno != ENOENT) return false;
      Target = Path;
      return true;
    }
    if (!S_ISLNK(St.st_mode)) {
      Target = Path;
      return true;
    }
    std::string Link(4096, '\0');
    const ssize_t N = ::readlink(Path.c_str(), Link.data(), Link.size());
    if (N <= 0 || static_cast<std::size_t>(N) >= Link.size()) return false;
    Link.resize(static_cast<std::size_t>(N));
    Path = Link[0] == '/' ? Link : Join(DirName(Path), Link);
  }
  return false;
}

bool WriteAll(int Fd, std::string_view Data) {
  while (!Data.empty()) {
    const ssize_t N = ::write(Fd, Data.data(), Data.size());
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) return false;
    Data.remove_prefix(static_cast<std::size_t>(N));
  }
  return true;
}

// The temporaries of one target: "." + stem + "." + pid + "." + tag + ".tmp".
std::string TempStem(const std::string& Base) {
  // Appended piece by piece: GCC 12's optimiser warns (wrongly) about overlap
  // in the chained operator+.
  std::string Stem = ".";
  Stem.append(Base, 0, 200);
  Stem += '.';
  return Stem;
}

std::string TempName(const std::string& Base) {
  static std::atomic<unsigned> Counter{0};
  const auto Now =
      static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  const unsigned long long Mix =
      (Now * 0x9E3779B97F4A7C15ull) ^ (Counter.fetch_add(1) * 0xBF58476D1CE4E5B9ull);
  char Tag[TempTagLength + 1];
  std::snprintf(Tag, sizeof Tag, "%012llx", Mix & 0xFFFFFFFFFFFFull);
  return TempStem(Base) + std::to_string(::getpid()) + "." + Tag + ".tmp";
}

// The pid in a temporary's name of Base, or 0 when Name is not one.
pid_t TempOwner(std::string_view Name, const std::string& Base) {
  const std::string Stem = TempStem(Base);
  constexpr std::string_view Suffix = ".tmp";
  if (Name.substr(0, Stem.size()) != Stem || Name.size() < Stem.size() + 2 + TempTagLength + Suffix.size() ||
      Name.substr(Name.size() - Suffix.size()) != Suffix)
    return 0;
  Name.remove_prefix(Stem.size());
  Name.remove_suffix(Suffix.size());
  const std::size_t Dot = Name.find('.');
  if (Dot == 0 || Dot == std::string_view::npos || Dot > 9 || Name.size() - Dot - 1 != TempTagLength)
    return 0;
  pid_t Pid = 0;
  for (std::size_t I = 0; I < Dot; ++I) {
    if (Name[I] < '0' || Name[I] > '9') return 0;
    Pid = Pid * 10 + (Name[I] - '0');
  }
  for (char C : Name.substr(Dot + 1))
    if (!((C >= '0' && C <= '9') || (C >= 'a' && C <= 'f'))) return 0;
  return Pid;
}

// Temporaries whose saving process is gone were left by a save that was
// killed half way; those of live processes may still be in use.
void RemoveStaleTemporaries(const std::string& Dir, const std::string& Base) {
  DIR* D = ::opendir(Dir.c_str());
  if (D == nullptr) return;
  while (const dirent* E = ::readdir(D)) {
    const pid_t Owner = TempOwner(E->d_name, Base);
    if (Owner > 0 && Owner != ::getpid() && ::kill(Owner, 0) != 0 && errno == ESRCH)
      ::unlink(Join(Dir, E->d_name).c_str());
  }
  ::closedir(D);
}

void SyncDirectory(const std::string& Dir) {
  // The rename is done; a directory that cannot be flushed does not undo it.
  const int Fd = ::open(Dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Fd < 0) return;
  ::fsync(Fd);
  ::close(Fd);
}

}  // namespace

int ReadWholeFile(const std::string& FileName, std::size_t MaxSize, std::string& Content, bool& Exists,
                  std::string& Failure) {
  // Non-blocking, so that a FIFO given as the file cannot hang the open.
  const int Fd = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  Exists = Fd >= 0 || errno != ENOENT;
  if (Fd < 0) {
    if (errno == ENOENT) return 0;
    Failure = std::strerror(errno);
    return errno;
  }
  int Error = 0;
  const auto Fail = [&Failure, &Error](int E) {
    Error = E;
    Failure = std::strerror(E);
  };
  struct stat St;
  if (::fstat(Fd, &St) != 0)
    Fail(errno);
  else if (S_ISDIR(St.st_mode))
    Fail(EISDIR);
  else if (!S_ISREG(St.st_mode))
    Failure = "Not a regular file";
  else if (static_cast<std::uintmax_t>(St.st_size) > MaxSize)
    Fail(EFBIG);
  char Buf[65536];
  while (Failure.empty()) {
    const ssize_t N = ::read(Fd, Buf, sizeof Buf);
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) Fail(errno);
    if (N <= 0) break;
    Content.append(Buf, static_cast<std::size_t>(N));
    // It may have grown since it was looked at.
    if (Content.size() > MaxSize) Fail(EFBIG);
  }
  ::close(Fd);
  if (!Failure.empty()) Content.clear();
  return Error;
}

bool ReplaceWholeFile(const std::string& FileName, std::string_view Text) {
  std::string Target;
  if (!ResolveLinks(FileName, Target)) return false;
  struct stat Old;
  const bool Exists = ::lstat(Target.c_str(), &Old) == 0;
  if (!Exists && errno != ENOENT) return false;
  if (Exists && (!S_ISREG(Old.st_mode) || !Writable(Target, Old))) return false;
  const std::string Dir = DirName(Target), Base = BaseName(Target);
  struct stat DirSt;
  if (Base.empty() || ::stat(Dir.c_str(), &DirSt) != 0 || !S_ISDIR(DirSt.st_mode) || !Writable(Dir, DirSt))
    return false;
  RemoveStaleTemporaries(Dir, Base);

  std::string Temp;
  int Fd = -1;
  for (int Try = 0; Try < 8 && Fd < 0; ++Try) {
    Temp = Join(Dir, TempName(Base));
    // A new file gets 0666 less the umask from the kernel.
    Fd = ::open(Temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (Fd < 0 && errno != EEXIST) break;
  }
  if (Fd < 0) return false;
  bool Ok = WriteAll(Fd, Text);
  if (Ok && Exists) {
    // Ownership first: changing it may clear the set-id bits the mode restores.
    if (Old.st_uid != ::geteuid() || Old.st_gid != ::getegid())
      if (::fchown(Fd, Old.st_uid, Old.st_gid) != 0) {
        // Not ours to give away; the file stays ours.
      }
    Ok = ::fchmod(Fd, Old.st_mode & 07777) == 0;
  }
  Ok = Ok && ::fsync(Fd) == 0;
  Ok = ::close(Fd) == 0 && Ok;
  Ok = Ok && ::rename(Temp.c_str(), Target.c_str()) == 0;
  if (!Ok) {
    ::unlink(Temp.c_str());
    return false;
  }
  SyncDirectory(Dir);
  return true;
}

int OpenHeldForAppend(const std::string& FileName) {
  const int Fd = ::open(FileName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (Fd < 0) return -1;
  if (::flock(Fd, LOCK_EX | LOCK_NB) != 0 || ::lseek(Fd, 0, SEEK_END) < 0) {
    const int Code = errno;
    ::close(Fd);
    errno = Code;
    return -1;
  }
  return Fd;
}

}  // namespace platform
