#pragma once

#include "protocol/ProtocolTypes.h"

namespace app {

// Why a request did not reach the controller or came back without a value,
// in the words the program's messages use.
const char* IOFailureReason(TProtocolIOResult Result);

}  // namespace app
