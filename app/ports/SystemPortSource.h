#pragma once

#include "app/ports/PortSource.h"

namespace ports {

// The port list of this system: the device database (udev) on Linux, the
// registry on Windows. The build picks the source.
TPortSource& SystemPortSource();

// How a serial port is named on this system, for a command's help: the start
// of a sentence "PORT is ...", which goes on with the network names.
const char* SerialNameForms();

}  // namespace ports
