/*
 * Computes the RTU frame check a byte at a time from a table built at compile time; writing and
 * checking share that one routine.
 */
#include "modbus/CRC16.h"

#include <array>

namespace {

constexpr std::array<std::uint16_t, 256> MakeTable() {
  std::array<std::uint16_t, 256> Table{};
  for (unsigned i = 0; i < 256; ++i) {
    // Starting from the index alone, entry 1 ends as 0xC0C1 after eight shifts.
    std::uint16_t Crc = static_cast<std::uint16_t>(i);
    for (int Bit = 0; Bit < 8; ++Bit)
      Crc = (Crc & 1u) ? static_cast<std::uint16_t>((Crc >> 1) ^ 0xA001u)
                       : static_cast<std::uint16_t>(Crc >> 1);
    Table[i] = Crc;
  }
  return Table;
}

constexpr std::array<std::uint16_t, 256> CrcTable = MakeTable();

}  // namespace

namespace modbus {

std::uint16_t CRC16(const std::uint8_t* Data, std::size_t Length) {
  std::uint16_t Crc = 0xFFFF;
  // Low bits leave first, so the low CRC byte picks the entry.
  for (std::size_t i = 0; i < Length; ++i)
    Crc = static_cast<std::uint16_t>((Crc >> 8) ^ CrcTable[(Crc ^ Data[i]) & 0xFFu]);
  return Crc;
}

}  // namespace modbus

void WriteCRC16(BYTES& Frame) {
  const std::size_t Len = Frame.Length();
  // Len is unsigned, so Len - 2 would wrap to a huge count.
  if (Len < 2) return;
  const std::uint16_t Crc = modbus::CRC16(Frame.Data(), Len - 2);
  Frame[Len - 2] = static_cast<std::uint8_t>(Crc & 0xFFu);
  Frame[Len - 1] = static_cast<std::uint8_t>(Crc >> 8);
}

bool CheckCRC16(const BYTES& Frame) {
  const std::size_t Len = Frame.Length();
  if (Len < 2) return false;
  // A two-byte frame passes only as FF FF, the CRC of no data.
  const std::uint16_t Crc = modbus::CRC16(Frame.Data(), Len - 2);
  return Frame[Len - 2] == (Crc & 0xFFu) && Frame[Len - 1] == (Crc >> 8);
}
