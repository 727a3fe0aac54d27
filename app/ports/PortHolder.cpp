#include "app/ports/PortHolder.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

namespace ports {

namespace {

bool AllDigits(const std::string& S) {
  return !S.empty() && std::all_of(S.begin(), S.end(),
                                   [](char C) { return std::isdigit(static_cast<unsigned char>(C)) != 0; });
}

// The number of a pseudo-terminal's slave device, or -1 for other devices.
long PtyIndex(dev_t Device) {
  const unsigned Major = major(Device);
  return Major >= 136 && Major <= 143 ? static_cast<long>((Major - 136) * 256 + minor(Device)) : -1;
}

// The master of pseudo-terminal Index, as the descriptor's details show it.
bool IsMasterOf(const std::filesystem::path& FdInfo, long Index) {
  std::ifstream In(FdInfo);
  std::string Key;
  long Value = -1;
  while (In >> Key)
    if (Key == "tty-index:" && In >> Value) return Value == Index;
  return false;
}

struct TUse {
  bool Slave = false;   // has the device itself open
  bool Master = false;  // has the far end of the pseudo-terminal open
};

TUse UseOf(const std::filesystem::path& Proc, dev_t Device) {
  TUse U;
  const long Pty = PtyIndex(Device);
  std::error_code Ec;
  for (std::filesystem::directory_iterator It(Proc / "fd", Ec), End; !Ec && It != End; It.increment(Ec)) {
    struct stat St;
    // stat follows the descriptor's link to the device itself.
    if (::stat(It->path().c_str(), &St) != 0 || !S_ISCHR(St.st_mode)) continue;
    if (St.st_rdev == Device) U.Slave = true;
    if (Pty >= 0 && St.st_rdev == makedev(5, 2) && IsMasterOf(Proc / "fdinfo" / It->path().filename(), Pty))
      U.Master = true;
  }
  return U;
}

}  // namespace

std::optional<TPortHolder> FindPortHolder(const std::string& Path, pid_t Except) {
  struct stat Target;
  if (::stat(Path.c_str(), &Target) != 0 || !S_ISCHR(Target.st_mode)) return std::nullopt;
  std::vector<pid_t> Pids;
  std::error_code Ec;
  for (std::filesystem::directory_iterator It("/proc", Ec), End; !Ec && It != End; It.increment(Ec)) {
    const std::string Name = It->path().filename().string();
    if (AllDigits(Name)) Pids.push_back(static_cast<pid_t>(std::stol(Name)));
  }
  std::sort(Pids.begin(), Pids.end());
  for (pid_t Pid : Pids) {
    if (Pid == Except) continue;
    const std::filesystem::path Proc = "/proc/" + std::to_string(Pid);
    // Whoever holds a pseudo-terminal's far end is the line, not a program
    // using the port.
    const TUse U = UseOf(Proc, Target.st_rdev);
    if (!U.Slave || U.Master) continue;
    TPortHolder H{Pid, {}};
    std::ifstream Comm(Proc / "comm");
    std::getline(Comm, H.Name);
    return H;
  }
  return std::nullopt;
}

}  // namespace ports
