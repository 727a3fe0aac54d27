#pragma once

#include "protocol/ProtocolTypes.h"

namespace app {

// Whether Result says the request never went out because the port is not
// open. The device map's requests always have a frame, so that is the one
// way the driver gives up on them before the line.
bool PortClosed(TProtocolIOResult Result);

// Whether nothing at all came back: the controller is silent (a refusal is
// an answer).
bool Unanswered(TProtocolIOResult Result);

// Why a request did not reach the controller or came back without a value,
// in the words the program's messages use.
const char* IOFailureReason(TProtocolIOResult Result);
// The same in the windows' language.
const char* IOFailureReasonRussian(TProtocolIOResult Result);

}  // namespace app
