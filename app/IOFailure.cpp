/*
 * Turns the result of a failed request into a short reason for messages, in English and in
 * Russian. Both functions sort the results into the same groups, so a result moved in one must
 * move in the other.
 */
#include "app/IOFailure.h"

namespace app {

bool PortClosed(TProtocolIOResult Result) { return Result == ioDriverError; }

const char* IOFailureReason(TProtocolIOResult Result) {
  if (PortClosed(Result)) return "the port is closed";
  switch (Result) {
    case ioTimeOut:
    case ioEmptyPacket:  // nothing came back at all
      return "the controller did not answer";
    case ioIllegalFunction:
    case ioIllegalRegAddress:
    case ioIllegalValue:
    case ioPLCError:
      return "the controller refused it";
    // Every result not named above ends here, even ioOk, so ask only about failures.
    default:
      return "communication with the controller failed";
  }
}

const char* IOFailureReasonRussian(TProtocolIOResult Result) {
  if (PortClosed(Result)) return "порт закрыт";
  switch (Result) {
    case ioTimeOut:
    case ioEmptyPacket:
      return "контроллер не отвечает";
    case ioIllegalFunction:
    case ioIllegalRegAddress:
    case ioIllegalValue:
    case ioPLCError:
      return "контроллер отказал в запросе";
    default:
      return "сбой связи с контроллером";
  }
}

}  // namespace app
