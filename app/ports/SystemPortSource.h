#pragma once

#include "app/ports/PortSource.h"

namespace ports {

// The port list of this system: the device database (udev) on Linux, the
// registry on Windows. The build picks the source.
TPortSource& SystemPortSource();

}  // namespace ports
