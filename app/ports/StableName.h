#pragma once

#include <string>

namespace ports {

// The name under Folder (/dev/serial/by-id) that leads to the same device as
// Path, or empty when there is none: it stays when the adapter comes back
// under another device path.
std::string StableNameOf(const std::string& Path, const std::string& Folder = "/dev/serial/by-id");

}  // namespace ports
