#pragma once

#include <string>
#include <vector>

// What the system knows of one serial device, and what the port list shows.
namespace ports {

// The language of the texts made for the operator: the windows speak
// Russian, tarnvikctl English.
enum class TLanguage { Russian, English };

struct TPortFacts {
  std::string Path;     // the device node, e.g. /dev/ttyUSB0
  std::string Bus;      // where it sits: "usb", "pci", "pnp", "platform", ...; empty when unknown
  std::string Product;  // the USB strings, where there are some
  std::string Manufacturer;
  std::string Serial;
  std::string Driver;     // the kernel driver, e.g. ftdi_sio
  bool UartFound = true;  // false: a built-in port at which the kernel found no UART
  // The names under /dev/serial/by-id that lead to this device; they stay
  // the same when the adapter is plugged in again elsewhere.
  std::vector<std::string> StableNames;
};

struct TPortEntry {
  std::string Path;         // what goes into the port name
  std::string Description;  // what the system knows of it; may be empty
  std::string Device;       // the device node it stands for (itself, or a stable name's target)
};

}  // namespace ports
