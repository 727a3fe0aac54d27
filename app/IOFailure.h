#pragma once

#include "protocol/ProtocolTypes.h"

namespace app {

// Why a request did not reach the controller or came back without a value,
// in the words the program's messages use. A closed port and a silent
// controller give the same result, so the device module's port tells them
// apart.
const char* IOFailureReason(TProtocolIOResult Result);

}  // namespace app
