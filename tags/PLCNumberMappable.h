#pragma once

#include "tags/PLCNumber.h"

// A numeric tag that may be mapped; adds nothing of its own.
class TPLCNumberMappable : public TPLCNumber {
 public:
  explicit TPLCNumberMappable(TComponent* AOwner) : TPLCNumber(AOwner) {}
};
