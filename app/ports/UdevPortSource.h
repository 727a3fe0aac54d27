#pragma once

#include <string>
#include <vector>

#include "app/ports/PortSource.h"

namespace ports {

// The serial devices as the system's device database (udev, over sysfs)
// knows them, with their /dev/serial/by-id names. Needs no udev daemon.
class TUdevPortSource : public TPortSource {
 public:
  explicit TUdevPortSource(std::string ByIdFolder = "/dev/serial/by-id");
  std::vector<TPortFacts> Devices() override;

 private:
  std::string FByIdFolder;
};

}  // namespace ports
