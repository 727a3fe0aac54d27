/*
 * Formats two 64-bit draws from a per-thread random generator as a braced GUID, so concurrent
 * callers share no generator state and need no lock.
 */
#include "platform/Guid.h"

#include <cstdint>
#include <cstdio>
#include <random>

namespace platform {

std::string CreateGUIDString() {
  thread_local std::mt19937_64 Gen{[] {
    std::random_device Rd;
    std::seed_seq Seq{Rd(), Rd(), Rd(), Rd(), Rd(), Rd(), Rd(), Rd()};
    return std::mt19937_64(Seq);
  }()};
  std::uint64_t Hi = Gen(), Lo = Gen();
  Hi = (Hi & ~0xF000ull) | 0x4000ull;              // version 4
  Lo = (Lo & ~(0xC0ull << 56)) | (0x80ull << 56);  // RFC 4122 variant
  // 32 digits, four hyphens and two braces make 38 characters, plus the terminating NUL.
  char Buf[39];
  std::snprintf(Buf, sizeof Buf, "{%08X-%04X-%04X-%04X-%012llX}", static_cast<unsigned>(Hi >> 32),
                static_cast<unsigned>((Hi >> 16) & 0xFFFF), static_cast<unsigned>(Hi & 0xFFFF),
                static_cast<unsigned>(Lo >> 48), static_cast<unsigned long long>(Lo & 0xFFFFFFFFFFFFull));
  return Buf;
}

}  // namespace platform
