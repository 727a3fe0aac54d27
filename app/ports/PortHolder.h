#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace ports {

// A process that has a device open.
struct TPortHolder {
  pid_t Pid = 0;
  std::string Name;  // its command name, as /proc shows it
};

// The first process (by PID) other than Except that has the device behind
// Path open, as far as /proc lets us see; none when the device is missing or
// nobody visible holds it.
std::optional<TPortHolder> FindPortHolder(const std::string& Path, pid_t Except = 0);

}  // namespace ports
