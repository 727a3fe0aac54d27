#include "app/ports/PortHolder.h"

namespace ports {

// Windows names no holder of a device. None is needed: the port opens
// exclusively (share mode 0), so a held port already fails its open with
// EBUSY, which says that it is held, and one this process has open is open
// nowhere else.
std::optional<TPortHolder> FindPortHolder(const std::string&, pid_t) { return std::nullopt; }

}  // namespace ports
