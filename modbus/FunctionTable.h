#pragma once

#include <cstdint>

// Everything the Modbus layer knows about a function code, in one row per
// function: how its request is laid out, how long its answer is, which data
// area it concerns and how many items one request may carry. The encoder, the
// answer-length rule, the decoder and the driver's maps all read this table.
namespace modbus {

enum TFunctionCode : std::uint8_t {
  fcReadCoils = 1,
  fcReadDiscreteInputs = 2,
  fcReadHoldingRegisters = 3,
  fcReadInputRegisters = 4,
  fcWriteSingleCoil = 5,
  fcWriteSingleRegister = 6,
  fcReadExceptionStatus = 7,
  fcDiagnostics = 8,
  fcWriteMultipleCoils = 15,
  fcWriteMultipleRegisters = 16,
};

// Set on the function code of an exception answer.
constexpr std::uint8_t ExceptionFlag = 0x80;

// The station data a function reads or writes.
enum class TDataArea { None, OutPuts, Inputs, Registers, AnalogReg, Status07 };

// What follows station and function code in a request.
enum class TRequestLayout {
  Range,        // address, quantity
  Bare,         // nothing
  Diagnostic,   // sub-function 0, data 0
  OneCoil,      // address, FF00 or 0000
  OneRegister,  // address, value
  Coils,        // address, quantity, byte count, packed bits
  Registers,    // address, quantity, byte count, words
};

// What follows station and function code in a normal answer.
enum class TAnswerLayout {
  ByteCount,   // byte count N, N data bytes
  Echo,        // four bytes repeated from the request (address and value or quantity)
  StatusByte,  // one status byte
};

// The protocol word of the items a function moves.
enum class TItemKind { None, Bit, Register };

struct TFunctionInfo {
  std::uint8_t Code;
  bool IsWrite;
  TRequestLayout Request;
  TAnswerLayout Answer;
  TDataArea Area;
  TItemKind Items;
  // Most items one request may carry; 0 for functions without a quantity.
  std::int32_t MaxQuantity;
};

// Whether the request carries a quantity (reads of ranges, multiple writes).
inline bool HasQuantity(const TFunctionInfo& F) { return F.MaxQuantity > 0; }

// Whether the request writes many items; only these add the tag's offset to
// the address.
inline bool WritesMany(const TFunctionInfo& F) {
  return F.Request == TRequestLayout::Coils || F.Request == TRequestLayout::Registers;
}

// The row of Code, or null for a code this master does not speak.
const TFunctionInfo* FindFunction(std::int32_t Code);

// The read function that fills a station map (1 to 4), or null.
const TFunctionInfo* ReadFunctionOfArea(TDataArea Area);

// Bytes of data that a normal byte-count answer carries for Quantity items.
std::int32_t AnswerDataBytes(const TFunctionInfo& F, std::int32_t Quantity);

// Length of the normal answer to a request of Quantity items, CRC included.
std::int32_t AnswerLength(const TFunctionInfo& F, std::int32_t Quantity);

// Length of an exception answer: station, code | 0x80, exception code, CRC.
constexpr std::int32_t ExceptionAnswerLength = 5;

}  // namespace modbus
