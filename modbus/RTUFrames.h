#pragma once

#include <cstdint>

#include "commport/CommPortTypes.h"
#include "modbus/Frames.h"
#include "modbus/FunctionTable.h"
#include "protocol/ProtocolTypes.h"

// The RTU wire format as pure byte rules: building requests, telling how much
// of an answer is still to come, and checking and decoding answers. The driver
// (TModBusRTUDriver) adds the station lookup and the storing.
namespace modbus {

// Position of the function code in an RTU frame; the station sits before it.
constexpr int RTUFuncByteOffset = 1;

// A driver buffer as the bytes the frame rules judge.
inline TFrameView View(const BYTES& B) { return TFrameView(B.Data(), B.Length()); }

// The request frame for TagRec (a write when Values is not empty, else a read),
// CRC included, and in ResultLen the length of the normal answer. Requests this
// format cannot express, or that the protocol forbids, give an empty frame and
// ResultLen 0.
BYTES EncodeRequest(const TTagRec& TagRec, const TArrayOfDouble& Values, std::int32_t& ResultLen);
// The same into Frame, whose allocation is used again when it is Frame's own
// and large enough.
void EncodeRequest(const TTagRec& TagRec, const TArrayOfDouble& Values, std::int32_t& ResultLen,
                   BYTES& Frame);

// Bytes of the answer still to read once Buffer (its start) is in: 255 when it
// cannot be told.
std::int32_t RemainingBytes(const BYTES& Buffer, int FuncByteOffset = RTUFuncByteOffset);

// The items of F's data area that the request Req asks for: from its address
// field, as many as its quantity field says, or one for a function without a
// quantity. An answer's outcome, or the failure of the exchange, concerns
// these.
void RequestedItems(const TFunctionInfo& F, const BYTES& Req, std::uint32_t& Start, std::uint32_t& Count,
                    int FuncByteOffset = RTUFuncByteOffset);

// What a decoded answer asks the driver to store in the station of Req[0].
struct TAnswerEffect {
  enum TAction { aNone, aSetValues, aSetFault, aStatus07 };
  TAction Action = aNone;
  TDataArea Area = TDataArea::None;
  std::uint32_t Start = 0;
  std::uint32_t Count = 0;
  // aStatus07: the status byte, valid when Result is ioOk.
  double Status = 0;
};

// Checks the exchange in Pkg strictly against its request (station, function
// or its exception, length, byte count, echo, CRC) and decodes the answer into
// Values; Effect tells what to store. Never raises.
TProtocolIOResult DecodeAnswer(const TIOPacket& Pkg, TArrayOfDouble& Values, TAnswerEffect& Effect);

}  // namespace modbus
