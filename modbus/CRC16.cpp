/*
 * Hands a BYTES buffer at its full length to the frame check.
 */
#include "modbus/CRC16.h"

void WriteCRC16(BYTES& Frame) { modbus::PutCrc(std::span<std::uint8_t>(Frame.Data(), Frame.Length())); }

bool CheckCRC16(const BYTES& Frame) {
  return modbus::CrcGood(modbus::TFrameView(Frame.Data(), Frame.Length()));
}
