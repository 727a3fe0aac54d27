#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "modbus/Frames.h"

// After a time-out or a garbled answer the line may still carry a late
// answer to an earlier request. A read answer carries no address, so a late
// one passes for the answer to any request of the same station, function and
// byte count: no wait of fixed length can rule that out. Instead the driver
// sends a read whose answer looks different from both the request that
// failed and the one to come, and takes what the line brings until that
// answer is in: a slave answers in order, so nothing older can follow.

namespace modbus {

// The used addresses (ascending) of one data area of a station, and the
// function that reads it.
struct TUsedArea {
  std::int32_t Station = 0;
  std::int32_t Function = 0;
  std::vector<std::int32_t> Addresses;
};

struct TProofRead {
  std::int32_t Station = 0;
  std::int32_t Function = 0;
  std::int32_t Address = 0;
  std::int32_t Quantity = 0;
  bool operator==(const TProofRead&) const = default;
};

// What the normal answer to Proof looks like.
TAnswerShape ShapeOfProof(const TProofRead& Proof);

// The smallest read of consecutive used addresses whose answer has a shape
// other than Failed's and Next's, on Next's station when it has one; none
// when the used addresses allow no such read.
std::optional<TProofRead> ChooseProof(const std::vector<TUsedArea>& Areas, const TAnswerShape& Failed,
                                      const TAnswerShape& Next);

}  // namespace modbus
