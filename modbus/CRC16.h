#pragma once

#include "commport/CommPortTypes.h"
#include "modbus/Frames.h"

// The frame check on the driver's buffers; modbus::CRC16 is the rule itself.

// Stores the CRC of every byte but the last two in the last two, low byte
// first. A frame shorter than two bytes has no room for it and is left alone.
void WriteCRC16(BYTES& Frame);
// True when the last two bytes hold the CRC of the bytes before them.
bool CheckCRC16(const BYTES& Frame);
