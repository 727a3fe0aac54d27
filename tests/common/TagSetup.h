#pragma once

// One way to make a numeric tag in the tests. The defaults describe a plain
// tag of the controller (station 247, holding register, read on request),
// so that a call names only what sets its tag apart:
//   MakeTag(&Driver, {.Address = 32, .WriteFunction = 6, .AutoRead = true})

#include <cstdint>
#include <memory>

#include "tags/PLCTagNumber.h"

namespace testsupport {

struct TTagSetup {
  int Station = 247;
  int Address = 0;
  int ReadFunction = 3;
  int WriteFunction = 0;
  TTagType Type = pttDefault;
  bool AutoRead = false;
  int UpdateTime = 1000;
};

// The driver is set last: the tag registers with everything else in place.
inline std::unique_ptr<TPLCTagNumber> MakeTag(TProtocolDriver* Driver, const TTagSetup& S) {
  auto T = std::make_unique<TPLCTagNumber>(nullptr);
  T->SetAutoRead(S.AutoRead);
  T->SetPLCStation(static_cast<std::uint32_t>(S.Station));
  T->SetMemAddress(static_cast<std::uint32_t>(S.Address));
  T->SetMemReadFunction(static_cast<std::uint32_t>(S.ReadFunction));
  T->SetMemWriteFunction(static_cast<std::uint32_t>(S.WriteFunction));
  T->SetUpdateTime(S.UpdateTime);
  T->SetTagType(S.Type);
  T->SetProtocolDriver(Driver);
  return T;
}

}  // namespace testsupport
