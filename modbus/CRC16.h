#pragma once

#include <cstddef>
#include <cstdint>

#include "commport/CommPortTypes.h"

namespace modbus {
// The frame check of the RTU line: start 0xFFFF, reflected polynomial 0xA001,
// no final XOR.
std::uint16_t CRC16(const std::uint8_t* Data, std::size_t Length);
}  // namespace modbus

// Stores the CRC of every byte but the last two in the last two, low byte
// first. A frame shorter than two bytes has no room for it and is left alone.
void WriteCRC16(BYTES& Frame);
// True when the last two bytes hold the CRC of the bytes before them.
bool CheckCRC16(const BYTES& Frame);
