#pragma once

#include <vector>

#include "app/ports/PortRecords.h"

namespace ports {

// Where the port list comes from: the system's device database, or a stand-in.
class TPortSource {
 public:
  virtual ~TPortSource() = default;
  // The serial devices present now, in any order.
  virtual std::vector<TPortFacts> Devices() = 0;
};

}  // namespace ports
