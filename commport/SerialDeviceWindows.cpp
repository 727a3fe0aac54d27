#include <windows.h>

#include "commport/SerialDevice.h"

namespace commport {

namespace {

constexpr char DevicePrefix[] = "\\\\.\\";

}  // namespace

std::string SerialDevicePath(const std::string& Name) {
  // COM10 and up open only through the device namespace; the lower ones too.
  return Name.rfind(DevicePrefix, 0) == 0 ? Name : DevicePrefix + Name;
}

bool IsSerialDevice(const std::string& Path) {
  const std::string Name = Path.rfind(DevicePrefix, 0) == 0 ? Path.substr(sizeof DevicePrefix - 1) : Path;
  if (Name.empty() || Name.find_first_of("\\/:") != std::string::npos) return false;
  // A serial port is a DOS device of its own name, as the system's port list has it.
  char Target[1024];
  return ::QueryDosDeviceA(Name.c_str(), Target, sizeof Target) != 0;
}

}  // namespace commport
