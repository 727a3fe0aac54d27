#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <sstream>

#include "commport/SerialDevice.h"

namespace commport {

namespace {

// Whether the kernel's tty layer lists (Major, Minor) as a serial device or a
// pseudo-terminal slave.
bool IsListedSerialDevice(unsigned Major, unsigned Minor) {
  std::ifstream Drivers("/proc/tty/drivers");
  if (Drivers) {
    std::string Line;
    while (std::getline(Drivers, Line)) {
      std::istringstream In(Line);
      std::string DriverName, Node, Minors, Type;
      unsigned DriverMajor = 0;
      if (!(In >> DriverName >> Node >> DriverMajor >> Minors >> Type)) continue;
      if (DriverMajor != Major || (Type != "serial" && Type != "pty:slave")) continue;
      unsigned First = 0, Last = 0;
      const auto Dash = Minors.find('-');
      try {
        First = static_cast<unsigned>(std::stoul(Minors.substr(0, Dash)));
        Last = Dash == std::string::npos ? First : static_cast<unsigned>(std::stoul(Minors.substr(Dash + 1)));
      } catch (...) {
        continue;
      }
      if (Minor >= First && Minor <= Last) return true;
    }
    return false;
  }
  // Without the list: a device of the tty class, but not the controlling
  // terminal, the console, the pseudo-terminal multiplexer or a virtual console.
  char Link[PATH_MAX];
  const std::string Subsystem =
      "/sys/dev/char/" + std::to_string(Major) + ":" + std::to_string(Minor) + "/subsystem";
  const ssize_t N = ::readlink(Subsystem.c_str(), Link, sizeof Link - 1);
  if (N <= 0) return false;
  const std::string Target(Link, static_cast<std::size_t>(N));
  if (Target.size() < 4 || Target.compare(Target.size() - 4, 4, "/tty") != 0) return false;
  return Major != 5 && !(Major == 4 && Minor < 64);
}

}  // namespace

std::string SerialDevicePath(const std::string& Name) {
  return !Name.empty() && Name[0] == '/' ? Name : "/dev/" + Name;
}

bool IsSerialDevice(const std::string& Path) {
  struct stat St;
  if (::stat(Path.c_str(), &St) != 0 || !S_ISCHR(St.st_mode)) return false;
  return IsListedSerialDevice(major(St.st_rdev), minor(St.st_rdev));
}

}  // namespace commport
