/*
 * Sorts protocol results into four kinds of failure and gives each a phrase in English or Russian.
 * Both phrase functions go through FailureOf, so the two languages agree on the kind.
 */
#include "app/device/IOFailure.h"

namespace app {

bool PortClosed(TProtocolIOResult Result) { return Result == ioDriverError; }

bool Unanswered(TProtocolIOResult Result) { return Result == ioTimeOut || Result == ioEmptyPacket; }

namespace {

// The values index both Texts arrays, so a new kind needs its phrase at the same position in each:
// ioTimeOut gives fUnanswered, which is 1, the second phrase.
enum TFailure { fPortClosed, fUnanswered, fRefused, fOther };

TFailure FailureOf(TProtocolIOResult Result) {
  if (PortClosed(Result)) return fPortClosed;
  if (Unanswered(Result)) return fUnanswered;
  switch (Result) {
    case ioIllegalFunction:
    case ioIllegalRegAddress:
    case ioIllegalValue:
    case ioPLCError:
      return fRefused;
    // ioOk lands here too, so the phrase fits only a request that has failed.
    default:
      return fOther;
  }
}

}  // namespace

const char* IOFailureReason(TProtocolIOResult Result) {
  static constexpr const char* Texts[] = {"the port is closed", "the controller did not answer",
                                          "the controller refused it",
                                          "communication with the controller failed"};
  return Texts[FailureOf(Result)];
}

const char* IOFailureReasonRussian(TProtocolIOResult Result) {
  static constexpr const char* Texts[] = {"порт закрыт", "контроллер не отвечает",
                                          "контроллер отказал в запросе", "сбой связи с контроллером"};
  return Texts[FailureOf(Result)];
}

}  // namespace app
