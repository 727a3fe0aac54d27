#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "app/ports/PortRecords.h"

namespace ports {

struct TProbeResult {
  enum TOutcome {
    Found,   // the controller answered with its version
    Silent,  // no answer, or none that the controller would give
    Busy,    // another program holds the port: it was not touched
    Failed   // the port could not be opened (Text says why)
  };
  TOutcome Outcome = Silent;
  int Version = 0;   // Found: the version register, 12 for ver. 1.2
  std::string Text;  // Busy, Failed: the reason, in the open failure's words
};

// Asks one port whether the controller is there: opens it exclusively with
// the program's line settings, sends one read of the version register,
// waits a bounded time for the answer and closes the port again with its
// settings as they were. It never writes to the controller, and a port that
// someone holds is left alone.
class TControllerProbe {
 public:
  struct TSettings {
    std::uint32_t BaudRate = 9600;
    std::uint8_t Station = 247;
    std::uint16_t VersionRegister = 254;
    std::chrono::milliseconds AnswerWait{300};
    TLanguage Language = TLanguage::Russian;  // of TProbeResult::Text
  };

  static TProbeResult Probe(const std::string& Path, const TSettings& Settings);
  // The settings of the device map.
  static TSettings ProgramSettings();
  // "ver. 1.2" for 12.
  static std::string VersionText(int Version);
};

}  // namespace ports
