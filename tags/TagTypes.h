#pragma once

#include <cstdint>

// How a tag sees its value. Ordinals 1..10 match TProtocolTagType, which the
// value conversion relies on.
enum TTagType {
  pttDefault,
  pttShortInt,
  pttByte,
  pttSmallInt,
  pttWord,
  pttLongInt,
  pttDWord,
  pttFloat,
  pttInt64,
  pttQWord,
  pttDouble
};

// Refresh period in milliseconds, 1..2147483647.
using TRefreshTime = std::int32_t;
