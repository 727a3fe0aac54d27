#pragma once

#include <string>

namespace platform {

// A new random (version 4) GUID in braced upper-case form, 38 characters.
std::string CreateGUIDString();

}  // namespace platform
