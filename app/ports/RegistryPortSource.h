#pragma once

#include <vector>

#include "app/ports/PortSource.h"

namespace ports {

// The serial ports as Windows lists them in the registry
// (HARDWARE\DEVICEMAP\SERIALCOMM), with the friendly names that the device
// manager shows where the plug-and-play tree has them.
class TRegistryPortSource : public TPortSource {
 public:
  std::vector<TPortFacts> Devices() override;
};

}  // namespace ports
