#pragma once

#include <cstdint>
#include <vector>

#include "commport/CommPortTypes.h"
#include "threads/ThreadUtils.h"

// The I/O log kept in memory instead of a file: a port hands every command
// it carried to the sink installed on it, as the log file would get it.

// One command, its bytes copied out of the packet.
struct TIOLogEntry {
  TIOCommand Cmd = iocNone;
  std::uint32_t PacketID = 0;
  TIOResult WriteIOResult = iorNone;
  TIOResult ReadIOResult = iorNone;
  std::vector<std::uint8_t> Written;  // the whole buffer handed over to write
  std::vector<std::uint8_t> Answer;   // all ToRead bytes of the read buffer
  std::uint32_t Received = 0;         // how many of them came
  // Not 0: the command continued an answer whose first ReadFrom bytes the
  // command before it had read.
  std::uint32_t ReadFrom = 0;
  TDateTime When = 0;
  std::int64_t TookMicroseconds = 0;
};

// Shared with the port, which holds it while it hands an entry over: a sink
// just removed may still hear of the command that was ending.
class IIOLogSink {
 public:
  virtual ~IIOLogSink() = default;
  // In the thread that ran the command, under the port's command lock:
  // quick, and never raising.
  virtual void CommandLogged(const TIOLogEntry& Entry) noexcept = 0;
};
