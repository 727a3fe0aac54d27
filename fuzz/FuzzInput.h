#pragma once

// Takes a fuzz input apart: a few leading bytes pick the case, the rest is
// the payload. Reading past the end gives zeros, so every input is usable.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace fuzz {

class TFuzzInput {
 public:
  TFuzzInput(const std::uint8_t* Data, std::size_t Size) : FData(Data), FSize(Size) {}

  std::uint8_t Byte() { return FPos < FSize ? FData[FPos++] : 0; }
  std::uint16_t Word() {
    const std::uint16_t Hi = Byte();
    return static_cast<std::uint16_t>(Hi << 8 | Byte());
  }
  const std::uint8_t* Rest() const { return FData + FPos; }
  std::size_t RestSize() const { return FSize - FPos; }
  std::string RestText() const { return {reinterpret_cast<const char*>(Rest()), RestSize()}; }

 private:
  const std::uint8_t* FData;
  std::size_t FSize;
  std::size_t FPos = 0;
};

}  // namespace fuzz

// A broken property stops the run with a message, as a crash would.
#define FUZZ_CHECK(Cond)                                                                  \
  do {                                                                                    \
    if (!(Cond)) {                                                                        \
      std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #Cond, __FILE__, __LINE__); \
      __builtin_trap();                                                                   \
    }                                                                                     \
  } while (0)
