#pragma once

#include <string>

// Where this system keeps its serial devices. One source per system provides
// it (SerialDevicePosix.cpp, SerialDeviceWindows.cpp), chosen by the build.
namespace commport {

// The path the system opens for a port name: ttyUSB0 is /dev/ttyUSB0 and an
// absolute path stays itself; COM3 is \\.\COM3.
std::string SerialDevicePath(const std::string& Name);

// Whether Path (a SerialDevicePath) is a serial device of this system, a
// pseudo-terminal's far end counting as one.
bool IsSerialDevice(const std::string& Path);

}  // namespace commport
