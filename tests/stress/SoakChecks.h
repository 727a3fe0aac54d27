#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace soak {

// What the process holds: resident memory, live heap (what the allocator
// hands out, without a sanitizer's quarantine) and open descriptors.
struct TResources {
  std::int64_t RssKb = 0;
  std::int64_t HeapBytes = 0;
  int Fds = 0;
};
TResources SampleResources();
// True when built with AddressSanitizer or ThreadSanitizer: their own
// bookkeeping makes resident memory grow for a long while.
bool Sanitized();

// The values one parameter may hold on the controller, from what was
// written to it and read from it. A write that failed may still have
// arrived (only its answer was lost), so it adds a possibility; a write or
// read that succeeded settles the value.
class TParamModel {
 public:
  void Written(double Value, bool Good);
  // A good read of Value: false when the controller cannot hold it.
  bool ReadGood(double Value);
  std::string Describe() const;

 private:
  bool FKnown = false;
  std::vector<double> FPossible;
};

}  // namespace soak
