/*
 * Hands out the Linux port list from one udev source, built on the first call and shared by later
 * ones.
 */
#include "app/ports/SystemPortSource.h"
#include "app/ports/UdevPortSource.h"

namespace ports {

TPortSource& SystemPortSource() {
  static TUdevPortSource Source;
  return Source;
}

const char* SerialNameForms() {
  return "PORT is a serial device, as a path or a name under /dev (/dev/ttyUSB0, ttyUSB0,\n"
         "/dev/serial/by-id/...), ";
}

}  // namespace ports
