#include "app/IOFailure.h"

#include "app/DataModule1.h"
#include "commport/SerialPortDriver.h"

namespace app {

const char* IOFailureReason(TProtocolIOResult Result) {
  if (!DataModule1()->SerialPortDriver1->GetActive()) return "the port is closed";
  switch (Result) {
    case ioTimeOut:
    case ioEmptyPacket:  // nothing came back at all
      return "the controller did not answer";
    case ioIllegalFunction:
    case ioIllegalRegAddress:
    case ioIllegalValue:
    case ioPLCError:
      return "the controller refused it";
    default:
      return "communication with the controller failed";
  }
}

}  // namespace app
