/*
 * Sizes, fills and joins shared byte arrays; construction with a length or from bytes goes through
 * SetLength, which decides whether storage is reused.
 */
#include "commport/CommPortTypes.h"

#include <algorithm>
#include <cstring>

void BYTES::SetLength(std::size_t NewLength) {
  // Only a sole owner is resized in place. With a sharer even shrinking copies, so the other BYTES
  // keeps its storage.
  if (FData && FData.use_count() == 1 && NewLength <= FCapacity) {
    // Bytes that the sizing adds are zero, also where the array held some before.
    if (NewLength > FLength) std::memset(FData.get() + FLength, 0, NewLength - FLength);
    FLength = NewLength;
    return;
  }
  auto Own = std::make_shared<std::uint8_t[]>(NewLength);
  if (FData) std::copy_n(FData.get(), std::min(NewLength, FLength), Own.get());
  FData = std::move(Own);
  FLength = FCapacity = NewLength;
}

void BYTES::Assign(const std::uint8_t* Bytes, std::size_t Count) {
  SetLength(Count);
  if (Count > 0) std::memcpy(FData.get(), Bytes, Count);
}

BYTES JoinBytes(const BYTES& A, const BYTES& B) {
  BYTES All(A.Length() + B.Length());
  std::copy_n(A.Data(), A.Length(), All.Data());
  std::copy_n(B.Data(), B.Length(), All.Data() + A.Length());
  return All;
}
