#include "app/IOFailure.h"

namespace app {

const char* IOFailureReason(TProtocolIOResult Result) {
  switch (Result) {
    case ioTimeOut:
      return "the controller did not answer";
    case ioIllegalFunction:
    case ioIllegalRegAddress:
    case ioIllegalValue:
    case ioPLCError:
      return "the controller refused it";
    default:
      // A closed port, a lost line and a garbled answer look alike here.
      return "communication with the controller failed";
  }
}

}  // namespace app
