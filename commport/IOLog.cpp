/*
 * Formats a port's commands as text lines and appends them to a log file. The free functions only
 * build text; LogCommand stamps a command, has LogLines lay out its halves and writes the result.
 * FLogActions and the descriptor change together under the recursive command lock PIOCmdCS, while
 * the file name and the sink have locks of their own, so that reading them does not wait for a
 * running command.
 */
#include "commport/IOLog.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "commport/CommPortDriver.h"
#include "platform/Exception.h"
#include "platform/FileStore.h"
#include "platform/System.h"

std::string IOCommandText(TIOCommand Cmd) {
  // Padded to one width so that the columns of the log line up; the order must follow the enum,
  // whose value is the index.
  static const char* const Names[] = {"iocNone     ", "iocRead     ", "iocReadWrite", "iocWrite    ",
                                      "iocWriteRead"};
  const unsigned I = static_cast<unsigned>(Cmd);
  return I < 5 ? Names[I] : "";
}

std::string IOResultText(TIOResult Result) {
  static const char* const Names[] = {"iorOK       ", "iorTimeOut  ", "iorNotReady ", "iorNone     ",
                                      "iorPortError"};
  const unsigned I = static_cast<unsigned>(Result);
  return I < 5 ? Names[I] : "";
}

std::string BytesToHexText(const BYTES& Buffer) {
  static const char Digits[] = "0123456789ABCDEF";
  std::string Text;
  // Three characters a byte: 0x3F becomes "3F " with its trailing blank.
  Text.reserve(Buffer.Length() * 3);
  for (std::size_t I = 0; I < Buffer.Length(); ++I) {
    Text += Digits[Buffer[I] >> 4];
    Text += Digits[Buffer[I] & 0x0F];
    Text += ' ';
  }
  return Text;
}

namespace commport {

std::vector<std::string> ShortMonthNames() {
  std::vector<std::string> Names = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::vector<std::string> Local = platform::LocalShortMonthNames();
  // A missing or empty local name leaves the English one in place, so the result has twelve
  // entries whatever the locale gives.
  for (std::size_t I = 0; I < Local.size() && I < Names.size(); ++I)
    if (!Local[I].empty()) Names[I] = Local[I];
  return Names;
}

std::string LogTimeStamp(TDateTime When, const std::vector<std::string>& Months) {
  constexpr std::int64_t MsPerDay = 86400000;
  // Rounds to whole milliseconds before splitting, so no later field can round up to 60 or 1000.
  // 25569.5 gives day 25569 and 43200000 ms, stamped as 12:00:00.000.
  const auto Ms = static_cast<std::int64_t>(std::llround(When * static_cast<double>(MsPerDay)));
  std::int64_t Days = Ms / MsPerDay, MsOfDay = Ms % MsPerDay;
  // Division truncates toward zero, so a time before the origin leaves a negative rest: -0.25
  // gives day 0 and -21600000 ms, turned here into day -1 at 18:00.
  if (MsOfDay < 0) {
    MsOfDay += MsPerDay;
    --Days;
  }
  // Civil date from days since 1970-01-01 (the origin is 25569 days earlier).
  const std::int64_t Z = Days - 25569 + 719468;
  // Splits the days into 400-year eras of 146097 days, rounding down for negative Z too. Years are
  // counted from March, which puts the leap day last. Day 25569 gives Z 719468, Era 4, Doe 135080,
  // Yoe 369, Doy 306 and Mp 10, hence January 1.
  const std::int64_t Era = (Z >= 0 ? Z : Z - 146096) / 146097;
  const std::int64_t Doe = Z - Era * 146097;
  const std::int64_t Yoe = (Doe - Doe / 1460 + Doe / 36524 - Doe / 146096) / 365;
  const std::int64_t Doy = Doe - (365 * Yoe + Yoe / 4 - Yoe / 100);
  const std::int64_t Mp = (5 * Doy + 2) / 153;
  const int Day = static_cast<int>(Doy - (153 * Mp + 2) / 5 + 1);
  const int Month = static_cast<int>(Mp < 10 ? Mp + 3 : Mp - 9);

  char Time[32];
  std::snprintf(Time, sizeof Time, "-%02d %02d:%02d:%02d.%03d", Day, static_cast<int>(MsOfDay / 3600000),
                static_cast<int>(MsOfDay / 60000 % 60), static_cast<int>(MsOfDay / 1000 % 60),
                static_cast<int>(MsOfDay % 1000));
  // Throws if Months is too short for the month; ShortMonthNames always supplies twelve.
  return Months.at(static_cast<std::size_t>(Month - 1)) + Time;
}

std::string LogLines(TIOCommand Cmd, const TIOPacket& Packet, const std::string& Stamp) {
  const std::string Head = Stamp + ", " + IOCommandText(Cmd) + ", Result=";
  const std::string Read = Head + IOResultText(Packet.ReadIOResult) +
                           ", Received: " + BytesToHexText(Packet.BufferToRead) + "\r\n";
  const std::string Write = Head + IOResultText(Packet.WriteIOResult) +
                            ", Written:    " + BytesToHexText(Packet.BufferToWrite) + "\r\n";
  // The halves appear in the order they were transferred; iocNone gives empty text, for which
  // LogCommand writes nothing.
  switch (Cmd) {
    case iocRead:
      return Read;
    case iocReadWrite:
      return Read + Write;
    case iocWrite:
      return Write;
    case iocWriteRead:
      return Write + Read;
    case iocNone:
      break;
  }
  return {};
}

}  // namespace commport

// ---------------------------------------------------------------------------
// The port's side of the log; the file under the command lock.

namespace {
[[noreturn]] void RaiseFileError(const std::string& What, const std::string& Name, int Code) {
  throw Exception(What + " \"" + Name + "\". " + std::strerror(Code));
}
}  // namespace

void TCommPortDriver::SetLogIOActions(bool Value) {
  std::lock_guard<std::recursive_mutex> G(PIOCmdCS);
  if (IsLoading()) {
    // Only remembered while loading, since the file name may not have arrived yet.
    FReadedLogActions = Value;
    return;
  }
  // Also keeps a second "on" from opening the file again and losing the first descriptor.
  if (Value == FLogActions.load()) return;
  if (!Value) {
    CloseLogFile();
    return;
  }
  const std::string Name = GetLogFile();
  // Another writer is shut out while the log is open.
  const int Fd = platform::OpenHeldForAppend(Name);
  if (Fd < 0) RaiseFileError("Cannot open file", Name, errno);
  FLogMonths = commport::ShortMonthNames();
  FLogFileStream = Fd;
  // Set last: when opening fails, the exception leaves logging off and no descriptor stored.
  FLogActions = true;
}

std::string TCommPortDriver::GetLogFile() const {
  std::lock_guard<std::mutex> G(FStateLock);
  return FLogFile;
}

void TCommPortDriver::SetLogFile(const std::string& Value) {
  std::lock_guard<std::recursive_mutex> G(PIOCmdCS);
  if (Value == GetLogFile()) return;
  // While stored settings arrive, switching would overwrite the stored
  // LogIOActions; the after-construction hook opens the file.
  if (IsLoading()) {
    std::lock_guard<std::mutex> S(FStateLock);
    FLogFile = Value;
    return;
  }
  const bool WasLogging = FLogActions.load();
  // Closes the old file before the name changes. If the new one cannot be opened, the exception
  // leaves the new name set and logging off.
  SetLogIOActions(false);
  {
    std::lock_guard<std::mutex> S(FStateLock);
    FLogFile = Value;
  }
  SetLogIOActions(WasLogging);
}

// Not under the command lock, which a command holds for its whole exchange.
void TCommPortDriver::SetLogSink(std::shared_ptr<IIOLogSink> Sink) {
  // Declared outside the block so that a sink destroyed here is destroyed after FLogSinkLock is
  // released, and its destructor may use the sink accessors.
  std::shared_ptr<IIOLogSink> Old;
  {
    std::lock_guard<std::mutex> G(FLogSinkLock);
    Old = std::exchange(FLogSink, std::move(Sink));
  }
  // Old goes here unless a command still holds it.
}

std::shared_ptr<IIOLogSink> TCommPortDriver::GetLogSink() const {
  std::lock_guard<std::mutex> G(FLogSinkLock);
  return FLogSink;
}

void TCommPortDriver::CloseLogFile() {
  std::lock_guard<std::recursive_mutex> G(PIOCmdCS);
  FLogActions = false;
  if (FLogFileStream >= 0) ::close(FLogFileStream);
  FLogFileStream = -1;
}

void TCommPortDriver::LogCommand(TIOCommand Cmd, const TIOPacket& Packet) {
  std::lock_guard<std::recursive_mutex> G(PIOCmdCS);
  if (!FLogActions.load() || FLogFileStream < 0) return;
  const std::string Text =
      commport::LogLines(Cmd, Packet, commport::LogTimeStamp(CurrentDateTime(), FLogMonths));
  std::size_t Done = 0;
  // A write may take only part of the text: after 60 of 100 bytes the next starts at byte 60. An
  // interrupted call is repeated, and one that moves nothing is reported as a full disk.
  while (Done < Text.size()) {
    const ssize_t N = ::write(FLogFileStream, Text.data() + Done, Text.size() - Done);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) RaiseFileError("Cannot write to file", GetLogFile(), N < 0 ? errno : ENOSPC);
    Done += static_cast<std::size_t>(N);
  }
}
