#pragma once

// How long a normal answer is, per function code, written from the line's
// rules apart from the stack's function table, for oracles that must not
// share a fault with what they check.

#include <cstdint>

namespace testsupport {

// Data bytes after the byte count of a normal answer; -1 for functions whose
// answer has no byte count.
constexpr int WireAnswerDataBytes(std::uint8_t Function, unsigned Quantity) {
  switch (Function) {
    case 1:  // coils and inputs: eight a byte
    case 2:
      return static_cast<int>((Quantity + 7) / 8);
    case 3:  // registers: two bytes each
    case 4:
      return static_cast<int>(2 * Quantity);
    default:
      return -1;
  }
}

// The whole normal answer, CRC included; 0 for a function the master does
// not use.
constexpr int WireAnswerLength(std::uint8_t Function, unsigned Quantity) {
  switch (Function) {
    case 1:
    case 2:
    case 3:
    case 4:
      return 3 + WireAnswerDataBytes(Function, Quantity) + 2;
    case 5:  // writes and diagnostics echo four bytes of the request
    case 6:
    case 8:
    case 15:
    case 16:
      return 8;
    case 7:  // one status byte
      return 5;
    default:
      return 0;
  }
}

// Functions whose request carries a quantity after the address.
constexpr bool WireHasQuantity(std::uint8_t Function) {
  return Function <= 4 || Function == 15 || Function == 16;
}

static_assert(WireAnswerLength(3, 1) == 7 && WireAnswerLength(1, 9) == 7 && WireAnswerLength(16, 4) == 8);

}  // namespace testsupport
