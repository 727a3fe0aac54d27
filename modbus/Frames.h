#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "modbus/FunctionTable.h"

// The RTU frame as pure byte rules, with no port behind it: the CRC, how long
// an answer is, whether bytes answer a request, requests, and the names
// people read. The driver, the controller probe and the traffic
// decoder all judge frames here, so that they cannot disagree.
namespace modbus {

using TFrameView = std::span<const std::uint8_t>;

// The frame check of the RTU line: start 0xFFFF, reflected polynomial 0xA001,
// no final XOR.
std::uint16_t CRC16(const std::uint8_t* Data, std::size_t Length);
// Whether the last two bytes hold the CRC of the bytes before them, low byte
// first; never for a frame with no room for it.
bool CrcGood(TFrameView Frame);
// Stores the CRC of every byte but the last two in the last two.
void PutCrc(std::span<std::uint8_t> Frame);

// Length of the whole answer frame that starts with Function and the byte
// after it (a read's byte count), station and CRC included; 0 for a function
// this master does not speak.
std::size_t AnswerLengthFromStart(std::uint8_t Function, std::uint8_t Next);

// What an answer starts with, as far as its request tells: station, function
// and, for a read, the byte count (-1 for other functions, whose answers
// repeat the request). A late answer to one request passes for the answer to
// another of the same shape. An empty shape (Function -1) matches none.
struct TAnswerShape {
  std::int32_t Station = -1;
  std::int32_t Function = -1;
  std::int32_t ByteCount = -1;
  bool operator==(const TAnswerShape&) const = default;
};
TAnswerShape ShapeOfRequest(TFrameView Request);

enum class TAnswerVerdict {
  Incomplete,      // too few bytes in to judge
  Answers,         // the normal answer, to the byte
  Exception,       // the exception answer to its function
  OtherStation,    // another station's frame
  OtherFunction,   // another function's answer, or one this master does not speak
  WrongByteCount,  // a read's answer carrying other than the items asked for
  NotItsAnswer,    // whole, but too long or a wrong echo
  CrcBad,          // whole, but the answer's or the request's CRC is wrong
  BadRequest,      // the request is not one this master speaks
};

struct TAnswerCheck {
  TAnswerVerdict Verdict = TAnswerVerdict::Incomplete;
  // The answer's whole length as its own first bytes tell, 0 while they
  // cannot; what to read while Incomplete.
  std::size_t Length = 0;
};

// Judges the bytes of Answer in so far against Request. The start (station,
// function, byte count) is judged as soon as it is in; CRC and echo only once
// the whole frame is, so that a frame that starts like the answer is always
// taken whole off the line.
TAnswerCheck CheckAnswer(TFrameView Request, TFrameView Answer);

// Whether a verdict means the bytes are no answer to the request at all.
inline bool IsForeign(TAnswerVerdict V) {
  return V == TAnswerVerdict::OtherStation || V == TAnswerVerdict::OtherFunction ||
         V == TAnswerVerdict::WrongByteCount;
}

// The longest frame the RTU line carries.
constexpr std::size_t MaxFrameLength = 256;

// One request in the function table's terms.
struct TRequest {
  std::int64_t Station = 0;
  std::int32_t Function = 0;
  std::int64_t Address = 0;  // for a function with an address
  // Items asked for, or written; a coil write sends no more than Values has,
  // a register write needs a value for every register.
  std::int64_t Quantity = 0;
  std::span<const double> Values;  // written, one per item; empty for a read
};

// Builds R into Frame (MaxFrameLength bytes at least): the frame's length,
// CRC included, and in AnswerLength the normal answer's. 0 and no frame for
// a request the table cannot express or the protocol forbids: a station or
// an address cut down to fit its field would ask another device (station
// 256 would be a broadcast), and its answer would pass for the one asked for.
std::size_t BuildRequest(const TRequest& R, std::span<std::uint8_t> Frame, std::int32_t& AnswerLength);

// A value as a 16-bit protocol word: truncated toward zero, low 16 bits kept
// (-1 gives 0xFFFF, 65536 gives 0). Not-a-number and infinities give 0.
std::uint16_t ToWord(double Value);

// The read of Quantity items from Address, CRC included.
std::array<std::uint8_t, 8> ReadRequest(std::uint8_t Station, std::uint8_t Function, std::uint16_t Address,
                                        std::uint16_t Quantity);

// "чтение регистров" for 3; null for a function without a name.
const char* FunctionName(std::int32_t Function);
// "недопустимый адрес" for 2; null for a code without a name.
const char* ExceptionName(std::int32_t Code);

}  // namespace modbus
