#pragma once

// The line's frame check (CRC-16/MODBUS) written out bit by bit for the test
// peers, so that the answers they call good share no code with the stack's
// own CRC and a fault there cannot pass on both sides.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testsupport {

constexpr std::uint16_t WireCRC(const std::uint8_t* Data, std::size_t Size) {
  std::uint16_t Crc = 0xFFFF;
  for (std::size_t I = 0; I < Size; ++I) {
    Crc = static_cast<std::uint16_t>(Crc ^ Data[I]);
    for (int Bit = 0; Bit < 8; ++Bit)
      Crc = static_cast<std::uint16_t>((Crc & 1u) != 0 ? (Crc >> 1) ^ 0xA001u : Crc >> 1);
  }
  return Crc;
}

// Frame with its CRC after it, low byte first.
inline std::vector<std::uint8_t> WithWireCRC(std::vector<std::uint8_t> Frame) {
  const std::uint16_t Crc = WireCRC(Frame.data(), Frame.size());
  Frame.push_back(static_cast<std::uint8_t>(Crc & 0xFF));
  Frame.push_back(static_cast<std::uint8_t>(Crc >> 8));
  return Frame;
}

// Whether the last two bytes of Frame are the CRC of the bytes before them.
inline bool WireCRCGood(const std::vector<std::uint8_t>& Frame) {
  if (Frame.size() < 3) return false;
  const std::uint16_t Crc = WireCRC(Frame.data(), Frame.size() - 2);
  return Frame[Frame.size() - 2] == (Crc & 0xFF) && Frame[Frame.size() - 1] == (Crc >> 8);
}

// Frames whose CRC was worked out apart from this code: a read of holding register 32 of station 247
// (F7 03 00 20 00 01, CRC 91 56) and a status request (F7 07, CRC 06 42).
namespace wirecrc_check {
constexpr std::uint8_t Read[] = {0xF7, 0x03, 0x00, 0x20, 0x00, 0x01};
constexpr std::uint8_t Status[] = {0xF7, 0x07};
static_assert(WireCRC(Read, sizeof Read) == 0x5691);
static_assert(WireCRC(Status, sizeof Status) == 0x4206);
}  // namespace wirecrc_check

}  // namespace testsupport
