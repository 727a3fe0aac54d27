#pragma once

#include <string>
#include <vector>

#include "app/ports/PortRecords.h"

namespace ports {

// The port list as the operator sees it: the device paths in natural order
// (ttyS2 before ttyS10), then the stable by-id names, each with what the
// system knows of it.
class TPortLister {
 public:
  static std::vector<TPortEntry> Entries(const std::vector<TPortFacts>& Devices,
                                         TLanguage Language = TLanguage::Russian);
  // "FT232R USB UART (FTDI, A5069RR4)", "встроенный порт" ("built-in port"),
  // ...; empty when nothing is known.
  static std::string Describe(const TPortFacts& Device, TLanguage Language = TLanguage::Russian);
  // The path, then " — " and the description when there is one.
  static std::string DisplayText(const TPortEntry& Entry);
  // Natural order: runs of digits compare as numbers.
  static bool NaturalLess(const std::string& A, const std::string& B);
};

}  // namespace ports
