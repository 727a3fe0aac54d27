#pragma once

#include <string>
#include <vector>

#include "commport/CommPortTypes.h"
#include "threads/ThreadUtils.h"

// Text of a port's I/O log: one line per transferred half.

// The 12-character names of a command and of a half's result.
std::string IOCommandText(TIOCommand Cmd);
std::string IOResultText(TIOResult Result);
// Every byte as two upper-case hexadecimal digits and a blank.
std::string BytesToHexText(const BYTES& Buffer);

namespace commport {
// The twelve short month names of the system's language (the environment's
// time locale); English where it gives none.
std::vector<std::string> ShortMonthNames();
// "mmm-dd hh:nn:ss.zzz".
std::string LogTimeStamp(TDateTime When, const std::vector<std::string>& Months);
// The lines of one command, each ended by CR LF, all with the same stamp.
std::string LogLines(TIOCommand Cmd, const TIOPacket& Packet, const std::string& Stamp);
}  // namespace commport
