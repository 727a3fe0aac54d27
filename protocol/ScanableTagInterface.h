#pragma once

#include <cstdint>

#include "protocol/ProtocolTypes.h"

// What a protocol driver uses on the tags it scans. It belongs to the driver's
// layer, below the tags that implement it, so that the driver reaches its tags
// through it alone.
class IScanableTagInterface {
 public:
  static constexpr const char* IID = "{6D57805C-D779-4607-BDA5-DF8A68F49973}";
  virtual ~IScanableTagInterface() = default;

  virtual std::int64_t MillisecondsToValueRefresh() = 0;
  virtual std::int64_t MillisecondsToNextScan() = 0;
  virtual bool GetValidTag() = 0;
  virtual bool OwnsCallBack(const TTagCommandCallBack& CallBack) = 0;
  virtual void SetValidTag(bool Value) = 0;
  virtual void FillTagRec(TTagRec& tr, std::int32_t Count, std::int32_t OffSet) = 0;
};
