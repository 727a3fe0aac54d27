#include "commport/SerialPortDriver.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>

#include "commport/SerialDevice.h"
#include "platform/Exception.h"

namespace {

using TClock = std::chrono::steady_clock;

// The line's settings for the four enumerations; a value outside its list
// gives a setting that the line refuses.
commport::TLineSettings LineOf(TSerialBaudRate Baud, TSerialParity Parity, TSerialStopBits Stop,
                               TSerialDataBits Data) {
  static_assert(commport::LineRates.size() == br115200 + 1, "one rate per enumerator");
  commport::TLineSettings S;
  S.Rate = static_cast<unsigned>(Baud) <= br115200 ? commport::LineRates[Baud] : 0;
  S.DataBits = 5 + Data;
  S.Parity = static_cast<commport::TParity>(Parity);
  S.StopBits = Stop == sb1 ? 1 : Stop == sb2 ? 2 : 0;
  return S;
}

// The errors with which a read or a write finds the device gone: an
// unplugged adapter, or a connection the far side closed or lost.
bool ConnectionLost(int Error) {
  return Error == ECONNRESET || Error == EPIPE || Error == ENOTCONN || Error == ETIMEDOUT;
}
bool ReadHungUp(int Error) { return Error == EIO || Error == ENXIO || ConnectionLost(Error); }
bool WriteHungUp(int Error) { return Error == EIO || Error == ENXIO || ConnectionLost(Error); }

}  // namespace

// The settings' defaults are the members' initialisers.
TSerialPortDriver::TSerialPortDriver(TComponent* AOwner) : TCommPortDriver(AOwner) {}

TSerialPortDriver::~TSerialPortDriver() { ShutdownPort(); }

// ---------------------------------------------------------------------------
// Settings.

std::string TSerialPortDriver::BuildModeString() const {
  std::string Mode = "baud=" + std::to_string(LineOf(PBaundRate, PParity, PStopBits, PDataBits).Rate) + " ";
  switch (PParity) {
    case spNone:
      Mode += "parity=N ";
      break;
    case spOdd:
      Mode += "parity=O ";
      break;
    case spEven:
      Mode += "parity=E ";
      break;
  }
  switch (PStopBits) {
    case sb1:
      Mode += "stop=1 ";
      break;
    case sb2:
      Mode += "stop=2 ";
      break;
  }
  switch (PDataBits) {
    case db5:
      Mode += "data=5";
      break;
    case db6:
      Mode += "data=6";
      break;
    case db7:
      Mode += "data=7";
      break;
    case db8:
      Mode += "data=8";
      break;
  }
  return Mode;
}

TSerialTimeouts TSerialPortDriver::GetDeviceTimeouts() const {
  TSerialTimeouts T;
  T.ReadIntervalTimeout = PTimeout;
  T.ReadTotalTimeoutMultiplier = 2;
  T.ReadTotalTimeoutConstant = PTimeout / 4;
  T.WriteTotalTimeoutMultiplier = 2;
  T.WriteTotalTimeoutConstant = PTimeout / 4;
  return T;
}

std::chrono::microseconds TSerialPortDriver::CharacterTime() const {
  return commport::CharacterTime(LineOf(PBaundRate, PParity, PStopBits, PDataBits));
}

std::int32_t TSerialPortDriver::GetInterFrameGap() const {
  const commport::TLineSettings Line = LineOf(PBaundRate, PParity, PStopBits, PDataBits);
  const std::int32_t Baud = std::max(1, Line.Rate);
  const std::int32_t Bits = commport::BitsPerCharacter(Line);
  return std::max(2, (3500 * Bits + Baud - 1) / Baud);
}

std::int32_t TSerialPortDriver::GetAnswerWait() const {
  const TSerialTimeouts T = GetDeviceTimeouts();
  const std::int64_t Once = std::max(0, T.ReadTotalTimeoutMultiplier + T.ReadTotalTimeoutConstant);
  const std::int64_t Tries = std::max<std::uint32_t>(1, GetReadRetries());
  return static_cast<std::int32_t>(std::min<std::int64_t>(Once * Tries, INT32_MAX));
}

std::string TSerialPortDriver::DevicePath(const std::string& Name) {
  return commport::SerialDevicePath(Name);
}

bool TSerialPortDriver::PortNameValid(const std::string& Name) const {
  // The system would open the name only up to the NUL, a different device.
  if (Name.find('\0') != std::string::npos) return false;
  if (PAcceptAnyPortName) return true;
  if (Name.empty()) return false;
  return commport::IsSerialDevice(DevicePath(Name));
}

std::string TSerialPortDriver::PortNameRefusal(const std::string& Name) const {
  return Name + ": Serial port does not exists!";
}

commport::TLineSettings TSerialPortDriver::LineSettings() const {
  return LineOf(PBaundRate, PParity, PStopBits, PDataBits);
}

void TSerialPortDriver::SetCOMPort(const std::string& Value) {
  CheckNotActive();
  if (PortNameValid(Value))
    PPortName = Value;
  else if (Value == "(none)" || Value.empty())
    PPortName.clear();
  else
    throw Exception(PortNameRefusal(Value));
}

void TSerialPortDriver::SetTimeout(std::int32_t Value) {
  CheckNotActive();
  PTimeout = Value;
}

void TSerialPortDriver::SetWriteReadDelay(std::int32_t Value) {
  CheckNotActive();
  PRWTimeout = Value;
}

template <class T>
void TSerialPortDriver::ValidatedChange(T& Field, T Value) {
  CheckNotActive();
  const T Old = Field;
  Field = Value;
  if (!commport::LineSettingsValid(LineOf(PBaundRate, PParity, PStopBits, PDataBits))) {
    errno = EINVAL;
    RefreshLastOSError();
    Field = Old;
    throw Exception("Invalid mode!");
  }
}

void TSerialPortDriver::SetBaudRate(TSerialBaudRate Value) { ValidatedChange(PBaundRate, Value); }
void TSerialPortDriver::SetDataBits(TSerialDataBits Value) { ValidatedChange(PDataBits, Value); }
void TSerialPortDriver::SetParidade(TSerialParity Value) { ValidatedChange(PParity, Value); }
void TSerialPortDriver::SetStopBits(TSerialStopBits Value) { ValidatedChange(PStopBits, Value); }

bool TSerialPortDriver::SettingsAreValid() {
  return PortNameValid(PPortName) &&
         commport::LineSettingsValid(LineOf(PBaundRate, PParity, PStopBits, PDataBits));
}

// ---------------------------------------------------------------------------
// Open and close.

void TSerialPortDriver::OpenPort(bool& Ok) {
  if (PActive.load()) {
    Ok = true;
    return;
  }
  ComTimeouts = GetDeviceTimeouts();
  if (!OpenLine()) {
    Ok = false;
    PActive = false;
    return;
  }
  PActive = true;
  PurgeBuffersLocked();
  Ok = true;
  errno = 0;
}

bool TSerialPortDriver::OpenLine() {
  if (!PortNameValid(PPortName)) {
    errno = ENOENT;
    return false;
  }
  if (FLine.Open(DevicePath(PPortName), LineSettings(), PBackupPortSettings)) return true;
  RefreshLastOSError();
  return false;
}

void TSerialPortDriver::CloseLine(commport::TLineClock::time_point DrainBy) {
  FLine.DrainOutput(DrainBy);
  FLine.DiscardInputAndOutput();
  FLine.DropModemLines();
  FLine.Close();
}

void TSerialPortDriver::ClosePort(bool& Ok) {
  if (PActive.load() && Line().IsOpen()) {
    // Lets output still queued go out, within the write bound, so that
    // closing never waits on a stuck line.
    CloseLine(TClock::now() + std::chrono::milliseconds(std::max(0, ComTimeouts.WriteTotalTimeoutConstant)));
    PActive = false;
  }
  Ok = true;
  errno = 0;
}

void TSerialPortDriver::PurgeBuffers() { Line().DiscardInputAndOutput(); }

// ---------------------------------------------------------------------------
// Transfers (under the command lock).

void TSerialPortDriver::DeviceFailed(bool HungUp) {
  const int Code = errno;
  RefreshLastOSError();
  if (HungUp) {
    errno = Code;
    DeviceLost();
  }
  throw Exception(PPortName + ": " + std::strerror(Code));
}

bool TSerialPortDriver::Arrived(commport::TLineWait Wait) {
  switch (Wait) {
    case commport::TLineWait::Ready:
      return true;
    case commport::TLineWait::TimedOut:
      return false;  // the caller looks at its deadline again
    case commport::TLineWait::HungUp:
      errno = EIO;
      DeviceFailed(true);
    case commport::TLineWait::Closed:
      errno = EBADF;
      DeviceFailed(false);
    case commport::TLineWait::Failed:
      break;
  }
  DeviceFailed(false);
}

bool TSerialPortDriver::TakeWhatIsIn(std::uint8_t* Buffer, std::size_t Count, std::size_t& Got) {
  const ssize_t N = Line().Read(Buffer + Got, Count - Got);
  if (N > 0) {
    Got += static_cast<std::size_t>(N);
    FLastByteAt = TClock::now();
    return true;
  }
  if (N == 0) {
    // End of file: the other end closed, the adapter was unplugged.
    errno = EIO;
    DeviceFailed(true);
  }
  if (errno != EINTR && errno != EAGAIN) DeviceFailed(ReadHungUp(errno));
  return false;
}

// A read waits until the line has something: right after a request the
// answer is not in yet, and a read would only say so. Once a frame has
// begun, the rest follows at line speed: one sleep for it rather than a
// wake-up per character, then a wait on the line for the last character (or
// whatever a sender running behind the line's speed still owes), so that
// the frame ends as it comes in, not a sleep's slack or a character later.
// A read of a frame's rest first takes what is in: a line that delivers
// whole frames has it all.
std::size_t TSerialPortDriver::DeviceRead(std::uint8_t* Buffer, std::size_t Count, std::size_t Frame,
                                          bool Continues) {
  const long long Total = std::max<long long>(
      0, static_cast<long long>(ComTimeouts.ReadTotalTimeoutMultiplier) * static_cast<long long>(Count) +
             ComTimeouts.ReadTotalTimeoutConstant);
  const auto TotalDeadline = TClock::now() + std::chrono::milliseconds(Total);
  const auto Gap = std::chrono::milliseconds(std::max(0, ComTimeouts.ReadIntervalTimeout));
  std::size_t Got = 0;
  // Once bytes are in, the gap after the last one also ends the read.
  const auto Deadline = [&] {
    return Got > 0 && Gap.count() > 0 ? std::min(TotalDeadline, FLastByteAt + Gap) : TotalDeadline;
  };
  // Where the frame ends is known when this read ends it or the caller told:
  // then the sleep leaves the last character to the line.
  const bool EndKnown = Continues || Frame > Count;
  const auto CharactersToSleep = [&] { return EndKnown ? Frame - Got - 1 : Count - Got; };

  enum class TStep { TakeWhatIsIn, WaitForByte, SleepForCharacters };
  TStep Step = Continues ? TStep::TakeWhatIsIn : TStep::WaitForByte;
  // Even without time to wait, the first step takes what is in already.
  for (bool FirstStep = true; Got < Count; FirstStep = false) {
    if (!FirstStep && commport::MsLeft(Deadline()) == 0) break;
    switch (Step) {
      case TStep::TakeWhatIsIn:
        TakeWhatIsIn(Buffer, Count, Got);
        Step = TStep::SleepForCharacters;
        break;
      case TStep::SleepForCharacters:
        if (const std::size_t Characters = CharactersToSleep(); Characters > 0) {
          Line().SleepForCharacters(FLastByteAt, Characters, Deadline());
          TakeWhatIsIn(Buffer, Count, Got);
          Step = TStep::WaitForByte;
          break;
        }
        // Only the last character is still to come: the line brings it.
        Step = TStep::WaitForByte;
        [[fallthrough]];
      case TStep::WaitForByte:
        if (Arrived(Line().WaitReadable(Deadline())) && TakeWhatIsIn(Buffer, Count, Got))
          Step = TStep::SleepForCharacters;
        break;
    }
  }
  return Got;
}

void TSerialPortDriver::ReadPacket(TIOPacket& Packet) {
  if (Packet.BufferToRead.Length() < Packet.ToRead) Packet.BufferToRead.SetLength(Packet.ToRead);
  std::uint32_t Attempts = 0;
  while (Packet.Received < Packet.ToRead && Attempts < Packet.ReadRetries) {
    const std::size_t Count = Packet.ToRead - Packet.Received;
    // Only the first read goes by the expected length: once the first bytes
    // are in, the caller asks for exactly what they say follows.
    const std::size_t Frame =
        Packet.Received == 0 ? std::max<std::size_t>(Count, Packet.AnswerLength) : Count;
    Packet.Received += static_cast<std::uint32_t>(
        DeviceRead(Packet.BufferToRead.Data() + Packet.Received, Count, Frame, Packet.Received > 0));
    ++Attempts;
  }
  Packet.ReadRetries = Attempts;
  if (Packet.Received < Packet.ToRead) {
    Packet.ReadIOResult = iorTimeOut;
    if (PClearBufOnErr.load()) PurgeBuffersLocked();
  } else {
    Packet.ReadIOResult = iorOK;
  }
  if (Packet.ReadIOResult != iorOK) ReportCommError(false, Packet.ReadIOResult);
}

void TSerialPortDriver::WritePacket(TIOPacket& Packet) {
  const std::size_t Count = std::min<std::size_t>(Packet.ToWrite, Packet.BufferToWrite.Length());
  const long long Bound = std::max<long long>(
      0, std::min<long long>(PTimeout, static_cast<long long>(ComTimeouts.WriteTotalTimeoutMultiplier) *
                                               static_cast<long long>(Count) +
                                           ComTimeouts.WriteTotalTimeoutConstant));
  const auto Deadline = TClock::now() + std::chrono::milliseconds(Bound);
  const std::uint8_t* Data = Packet.BufferToWrite.Data();
  std::size_t Done = 0;
  // What the line sent before this request is no answer to it.
  Line().DiscardInput();
  while (Done < Count) {
    const ssize_t N = Line().Write(Data + Done, Count - Done);
    if (N > 0) {
      Done += static_cast<std::size_t>(N);
      continue;
    }
    if (N < 0 && errno == EINTR) continue;
    if (N == 0) {
      errno = EIO;
      DeviceFailed(false);
    }
    if (errno != EAGAIN) DeviceFailed(WriteHungUp(errno));
    if (commport::MsLeft(Deadline) == 0) break;
    Arrived(Line().WaitWritable(Deadline));
  }
  Packet.Written = static_cast<std::uint32_t>(Done);
  if (Done == Count) {
    Packet.WriteIOResult = iorOK;
  } else {
    // Not all went out in time: what is still queued is dropped.
    Packet.WriteIOResult = iorTimeOut;
    if (PClearBufOnErr.load()) PurgeBuffersLocked();
  }
  if (Packet.WriteIOResult != iorOK) ReportCommError(true, Packet.WriteIOResult);
}

std::int32_t TSerialPortDriver::DiscardInputUntilQuiet() {
  return DiscardInput(std::chrono::milliseconds(GetInterFrameGap()),
                      std::chrono::milliseconds(std::max(0, PTimeout)), TClock::now());
}

// The wait itself may last the port's time-out again on a line that keeps
// talking, and no longer.
std::int32_t TSerialPortDriver::DiscardInputUntilNoAnswer(std::chrono::steady_clock::time_point QuietSince) {
  const std::chrono::milliseconds Wait(GetAnswerWait());
  return DiscardInput(Wait, Wait + std::chrono::milliseconds(std::max(0, PTimeout)), QuietSince);
}

std::int32_t TSerialPortDriver::DiscardInput(std::chrono::milliseconds Gap, std::chrono::milliseconds Bound,
                                             std::chrono::steady_clock::time_point QuietSince) {
  const auto Start = TClock::now();
  const auto Deadline = Start + Bound;
  auto QuietAt = std::min(QuietSince, Start) + Gap;
  std::int64_t Discarded = 0;
  std::uint8_t Buffer[512];
  for (;;) {
    const ssize_t N = Line().Read(Buffer, sizeof Buffer);
    if (N > 0) {
      Discarded += N;
      const auto Now = TClock::now();
      QuietAt = Now + Gap;
      // A line that never falls quiet cannot hold the caller past the bound.
      if (Now >= Deadline) break;
      continue;
    }
    if (N == 0) {
      errno = EIO;
      DeviceFailed(true);
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) DeviceFailed(ReadHungUp(errno));
    if (commport::MsLeft(std::min(QuietAt, Deadline)) == 0) break;
    Arrived(Line().WaitReadable(std::min(QuietAt, Deadline)));
  }
  return static_cast<std::int32_t>(std::min<std::int64_t>(Discarded, INT32_MAX));
}

void TSerialPortDriver::PauseBetweenWriteRead() {
  if (PRWTimeout > 0) std::this_thread::sleep_for(std::chrono::milliseconds(PRWTimeout));
}
