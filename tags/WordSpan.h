#pragma once

#include <cstdint>

namespace tags {

// The protocol words that a run of tag values occupies, as indices into the
// tag's protocol words.
struct TWordSpan {
  std::int64_t First = 0;
  std::int64_t Count = 0;
};

// The words that Count tag values of CurrentBits each, starting at tag value
// Offset, touch when one protocol word holds ProtocolBits: whole words per
// value when a value is at least a word wide, else the words the values'
// bits fall into. A size of 0 bits counts as 1, so that the span stays finite.
inline TWordSpan WordsOfValues(std::uint8_t CurrentBits, std::uint8_t ProtocolBits, std::int64_t Offset,
                               std::int64_t Count) {
  const std::int64_t C = CurrentBits == 0 ? 1 : CurrentBits;
  const std::int64_t P = ProtocolBits == 0 ? 1 : ProtocolBits;
  if (P <= C) return {(C / P) * Offset, (C / P) * Count};
  const std::int64_t First = (C * Offset) / P;
  const std::int64_t End = C * Offset + C * Count;
  return {First, End / P + (End % P != 0 ? 1 : 0) - First};
}

}  // namespace tags
