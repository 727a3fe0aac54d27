/*
 * Finds out whether a controller sits behind a serial port by sending one Modbus read and judging
 * what comes back. Probe opens the line, clears it, writes the request through WriteAll and
 * collects the answer through ReadUpTo, both of which work against a deadline rather than a byte
 * count alone. modbus::CheckAnswer is used twice: during reading it says how far to read, and
 * afterwards it decides the outcome. Once the port is open the outcome is Silent, and only a
 * matching answer turns it into Found.
 */
#include "app/ports/ControllerProbe.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "app/device/DeviceMap.h"
#include "app/ports/OpenFailure.h"
#include "app/ports/PortHolder.h"
#include "commport/SerialLine.h"
#include "modbus/Frames.h"

namespace ports {

namespace {

using TClock = commport::TLineClock;

// True only when all Count bytes were taken. A partial write advances Done and goes on with the
// rest; a wait that merely runs out comes back for one more try before the deadline ends the loop.
bool WriteAll(commport::TSerialLine& Line, const std::uint8_t* Data, std::size_t Count,
              TClock::time_point Deadline) {
  std::size_t Done = 0;
  while (Done < Count) {
    const ssize_t N = Line.Write(Data + Done, Count - Done);
    if (N > 0) {
      Done += static_cast<std::size_t>(N);
      continue;
    }
    if (N < 0 && errno != EAGAIN && errno != EINTR) return false;
    if (commport::MsLeft(Deadline) == 0 || Line.WaitWritable(Deadline) == commport::TLineWait::Failed)
      return false;
  }
  return true;
}

// Reads into Buffer up to Want(Got) bytes, until the deadline.
template <class TWant>
std::size_t ReadUpTo(commport::TSerialLine& Line, std::uint8_t* Buffer, std::size_t Size, TWant Want,
                     TClock::time_point Deadline) {
  std::size_t Got = 0;
  // Want is asked again after each read, because the bytes so far can lengthen the answer or
  // settle it; a Want equal to Got ends the loop. The read below is bounded by Want alone, so Want
  // must not return more than Size.
  while (Got < Want(Buffer, Got) && Got < Size) {
    const ssize_t N = Line.Read(Buffer + Got, Want(Buffer, Got) - Got);
    if (N > 0) {
      Got += static_cast<std::size_t>(N);
      continue;
    }
    // A read of zero bytes or a real error ends the reading, but the bytes already in Buffer still
    // count and are judged by the caller.
    if (N == 0 || (errno != EAGAIN && errno != EINTR)) break;
    if (commport::MsLeft(Deadline) == 0 || Line.WaitReadable(Deadline) != commport::TLineWait::Ready) break;
  }
  return Got;
}

}  // namespace

TControllerProbe::TSettings TControllerProbe::ProgramSettings() {
  TSettings S;
  S.BaudRate = devicemap::SerialLine().BaudRate;
  S.Station = static_cast<std::uint8_t>(devicemap::ControllerStation);
  // Without a "Version" entry in the device map the default register of TSettings stays.
  if (auto V = devicemap::Find("Version")) S.VersionRegister = static_cast<std::uint16_t>(V->MemAddress);
  return S;
}

std::string TControllerProbe::VersionText(int Version) {
  return "ver. " + std::to_string(Version / 10) + "." + std::to_string(Version % 10);
}

TProbeResult TControllerProbe::Probe(const std::string& Path, const TSettings& S) {
  TProbeResult R;
  commport::TSerialLine Line;
  commport::TLineSettings Settings;
  Settings.Rate = static_cast<std::int32_t>(S.BaudRate);
  // The device's own settings are put back when the probe is done.
  if (!Line.Open(Path, Settings, true)) {
    // errno is copied at once, since the calls that build the text, the search for the holder
    // among them, may change it.
    const int Error = errno;
    R.Outcome = Error == EBUSY ? TProbeResult::Busy : TProbeResult::Failed;
    R.Text =
        OpenFailureText(Path, Error, std::strerror(Error),
                        R.Outcome == TProbeResult::Busy ? FindPortHolder(Path) : std::nullopt, S.Language);
    return R;
  }
  // Bytes left over from earlier traffic would otherwise be read as the start of this answer.
  Line.DiscardInputAndOutput();
  R.Outcome = TProbeResult::Silent;
  const std::array<std::uint8_t, 8> Request =
      modbus::ReadRequest(S.Station, modbus::fcReadHoldingRegisters, S.VersionRegister, 1);
  if (!WriteAll(Line, Request.data(), Request.size(), TClock::now() + S.AnswerWait)) return R;
  // The answer gets a full AnswerWait of its own, counted from the end of the write. With 300 ms
  // the exchange can therefore take about 600 ms.
  const auto Deadline = TClock::now() + S.AnswerWait;
  // Read until the answer can be judged: as far as its first bytes say it
  // goes while it may still be the version's.
  std::uint8_t Answer[64];
  const auto Want = [&Request](const std::uint8_t* B, std::size_t Got) -> std::size_t {
    const modbus::TAnswerCheck Check = modbus::CheckAnswer(Request, modbus::TFrameView(B, Got));
    if (Check.Verdict != modbus::TAnswerVerdict::Incomplete) return Got;
    // While the length is still unknown, three bytes are asked for; after that the length the
    // check reports, capped at the buffer.
    return Check.Length == 0 ? 3 : std::min<std::size_t>(Check.Length, sizeof Answer);
  };
  const std::size_t Got = ReadUpTo(Line, Answer, sizeof Answer, Want, Deadline);
  if (modbus::CheckAnswer(Request, modbus::TFrameView(Answer, Got)).Verdict !=
      modbus::TAnswerVerdict::Answers)
    return R;
  R.Outcome = TProbeResult::Found;
  // The register's high byte comes first, after station, function and byte count: 00 0C gives 12,
  // which VersionText shows as "ver. 1.2".
  R.Version = (Answer[3] << 8) | Answer[4];
  return R;
}

}  // namespace ports
