#include "commport/CommPortTypes.h"

#include <algorithm>

void BYTES::SetLength(std::size_t NewLength) {
  if (!FData) {
    FData = std::make_shared<std::vector<std::uint8_t>>(NewLength, 0);
  } else if (FData.use_count() > 1) {
    auto Own = std::make_shared<std::vector<std::uint8_t>>(NewLength, 0);
    std::copy_n(FData->begin(), std::min(NewLength, FData->size()), Own->begin());
    FData = std::move(Own);
  } else {
    FData->resize(NewLength, 0);
  }
}

BYTES JoinBytes(const BYTES& A, const BYTES& B) {
  std::vector<std::uint8_t> All = A.ToVector();
  const std::vector<std::uint8_t> Tail = B.ToVector();
  All.insert(All.end(), Tail.begin(), Tail.end());
  return BYTES(std::move(All));
}
