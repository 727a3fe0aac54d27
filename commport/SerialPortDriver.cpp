#include "commport/SerialPortDriver.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/Exception.h"

namespace {

using TClock = std::chrono::steady_clock;

std::string DevicePath(const std::string& Name) {
  return !Name.empty() && Name[0] == '/' ? Name : "/dev/" + Name;
}

// Whether the kernel's tty layer lists (Major, Minor) as a serial device or a
// pseudo-terminal slave.
bool IsListedSerialDevice(unsigned Major, unsigned Minor) {
  std::ifstream Drivers("/proc/tty/drivers");
  if (Drivers) {
    std::string Line;
    while (std::getline(Drivers, Line)) {
      std::istringstream In(Line);
      std::string DriverName, Node, Minors, Type;
      unsigned DriverMajor = 0;
      if (!(In >> DriverName >> Node >> DriverMajor >> Minors >> Type)) continue;
      if (DriverMajor != Major || (Type != "serial" && Type != "pty:slave")) continue;
      unsigned First = 0, Last = 0;
      const auto Dash = Minors.find('-');
      try {
        First = static_cast<unsigned>(std::stoul(Minors.substr(0, Dash)));
        Last = Dash == std::string::npos ? First : static_cast<unsigned>(std::stoul(Minors.substr(Dash + 1)));
      } catch (...) {
        continue;
      }
      if (Minor >= First && Minor <= Last) return true;
    }
    return false;
  }
  // Without the list: a device of the tty class, but not the controlling
  // terminal, the console, the pseudo-terminal multiplexer or a virtual console.
  char Link[PATH_MAX];
  const std::string Subsystem =
      "/sys/dev/char/" + std::to_string(Major) + ":" + std::to_string(Minor) + "/subsystem";
  const ssize_t N = ::readlink(Subsystem.c_str(), Link, sizeof Link - 1);
  if (N <= 0) return false;
  const std::string Target(Link, static_cast<std::size_t>(N));
  if (Target.size() < 4 || Target.compare(Target.size() - 4, 4, "/tty") != 0) return false;
  return Major != 5 && !(Major == 4 && Minor < 64);
}

// The rates in the order of the enumeration: baud and the terminal's speed.
struct TBaud {
  std::int32_t Rate;
  speed_t Speed;
};
constexpr TBaud Bauds[] = {{110, B110},     {300, B300},     {600, B600},      {1200, B1200},
                           {2400, B2400},   {4800, B4800},   {9600, B9600},    {19200, B19200},
                           {38400, B38400}, {57600, B57600}, {115200, B115200}};

// Baud of Baud; a value outside the list counts as the class default.
std::int32_t RateOf(TSerialBaudRate Baud) {
  return static_cast<unsigned>(Baud) <= br115200 ? Bauds[Baud].Rate : 19200;
}

// Start bit, data bits, parity bit, stop bits.
std::int32_t BitsPerCharacter(TSerialDataBits Data, TSerialParity Parity, TSerialStopBits Stop) {
  return 1 + (5 + Data) + (Parity != spNone ? 1 : 0) + (Stop == sb2 ? 2 : 1);
}

// Raw line settings without flow control for the four enumerations; false
// (errno EINVAL) when one of them holds a value outside its list.
bool LineSettings(TSerialBaudRate Baud, TSerialParity Parity, TSerialStopBits Stop, TSerialDataBits Data,
                  termios& Settings) {
  static const tcflag_t Sizes[] = {CS5, CS6, CS7, CS8};
  const auto In = [](int Value, int Last) { return Value >= 0 && Value <= Last; };
  if (!In(Baud, br115200) || !In(Parity, spEven) || !In(Stop, sb2) || !In(Data, db8)) {
    errno = EINVAL;
    return false;
  }
  Settings = termios{};
  cfmakeraw(&Settings);
  Settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  Settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  Settings.c_cflag |= CLOCAL | CREAD | Sizes[Data];
  if (Parity != spNone) Settings.c_cflag |= PARENB;
  if (Parity == spOdd) Settings.c_cflag |= PARODD;
  if (Stop == sb2) Settings.c_cflag |= CSTOPB;
  // With MIN 1 an empty non-blocking read answers EAGAIN, so that a read of
  // 0 bytes means the line hung up.
  Settings.c_cc[VMIN] = 1;
  Settings.c_cc[VTIME] = 0;
  cfsetispeed(&Settings, Bauds[Baud].Speed);
  cfsetospeed(&Settings, Bauds[Baud].Speed);
  return true;
}

int MsLeft(TClock::time_point Deadline) {
  const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - TClock::now()).count();
  if (Left <= 0) return Deadline > TClock::now() ? 1 : 0;
  return static_cast<int>(std::min<long long>(Left, INT_MAX));
}

// The errors with which a read or a write finds the device gone.
bool ReadHungUp(int Error) { return Error == EIO || Error == ENXIO; }
bool WriteHungUp(int Error) { return Error == EIO || Error == ENXIO || Error == EPIPE; }

// Closes Fd keeping errno, which names the step that failed.
void CloseKeepingError(int Fd) {
  const int Saved = errno;
  ::close(Fd);
  errno = Saved;
}

}  // namespace

// The settings' defaults are the members' initialisers.
TSerialPortDriver::TSerialPortDriver(TComponent* AOwner) : TCommPortDriver(AOwner) {}

TSerialPortDriver::~TSerialPortDriver() { ShutdownPort(); }

// ---------------------------------------------------------------------------
// Settings.

std::string TSerialPortDriver::BuildModeString() const {
  std::string Mode = "baud=" + std::to_string(RateOf(PBaundRate)) + " ";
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
  const std::int64_t Baud = RateOf(PBaundRate);
  const std::int64_t Bits = BitsPerCharacter(PDataBits, PParity, PStopBits);
  return std::chrono::microseconds((1000000 * Bits + Baud - 1) / Baud);
}

std::int32_t TSerialPortDriver::GetInterFrameGap() const {
  const std::int32_t Baud = RateOf(PBaundRate);
  const std::int32_t Bits = BitsPerCharacter(PDataBits, PParity, PStopBits);
  return std::max(2, (3500 * Bits + Baud - 1) / Baud);
}

std::int32_t TSerialPortDriver::GetAnswerWait() const {
  const TSerialTimeouts T = GetDeviceTimeouts();
  const std::int64_t Once = std::max(0, T.ReadTotalTimeoutMultiplier + T.ReadTotalTimeoutConstant);
  const std::int64_t Tries = std::max<std::uint32_t>(1, GetReadRetries());
  return static_cast<std::int32_t>(std::min<std::int64_t>(Once * Tries, INT32_MAX));
}

bool TSerialPortDriver::PortNameValid(const std::string& Name) const {
  // The system would open the name only up to the NUL, a different device.
  if (Name.find('\0') != std::string::npos) return false;
  if (PAcceptAnyPortName) return true;
  if (Name.empty()) return false;
  struct stat St;
  if (::stat(DevicePath(Name).c_str(), &St) != 0 || !S_ISCHR(St.st_mode)) return false;
  return IsListedSerialDevice(major(St.st_rdev), minor(St.st_rdev));
}

void TSerialPortDriver::SetCOMPort(const std::string& Value) {
  CheckNotActive();
  if (PortNameValid(Value))
    PPortName = Value;
  else if (Value == "(none)" || Value.empty())
    PPortName.clear();
  else
    throw Exception(Value + ": Serial port does not exists!");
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
  termios Check;
  if (!LineSettings(PBaundRate, PParity, PStopBits, PDataBits, Check)) {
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
  termios Check;
  return PortNameValid(PPortName) && LineSettings(PBaundRate, PParity, PStopBits, PDataBits, Check);
}

// ---------------------------------------------------------------------------
// Open and close.

void TSerialPortDriver::OpenPort(bool& Ok) {
  if (PActive.load()) {
    Ok = true;
    return;
  }
  ComTimeouts = GetDeviceTimeouts();

  int Fd = -1;
  bool Opened = false;
  if (PortNameValid(PPortName)) {
    Fd = ::open(DevicePath(PPortName).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    int Exclusive = 0;
    if (Fd < 0) {
      RefreshLastOSError();
    } else if (::ioctl(Fd, TIOCGEXCL, &Exclusive) == 0 && Exclusive != 0) {
      // Held exclusively by someone else; only privilege let the open through.
      errno = EBUSY;
      RefreshLastOSError();
      CloseKeepingError(Fd);
    } else if (::flock(Fd, LOCK_EX | LOCK_NB) != 0) {
      // Another port or program holds the device.
      errno = errno == EWOULDBLOCK ? EBUSY : errno;
      RefreshLastOSError();
      CloseKeepingError(Fd);
    } else if (!::isatty(Fd) || !LineSettings(PBaundRate, PParity, PStopBits, PDataBits, PDCB)) {
      RefreshLastOSError();
      CloseKeepingError(Fd);
    } else if (PBackupPortSettings && ::tcgetattr(Fd, &PSavedDCB) != 0) {
      RefreshLastOSError();
      CloseKeepingError(Fd);
    } else if (::tcsetattr(Fd, TCSANOW, &PDCB) != 0) {
      RefreshLastOSError();
      const int Saved = errno;
      if (PBackupPortSettings) ::tcsetattr(Fd, TCSANOW, &PSavedDCB);
      errno = Saved;
      CloseKeepingError(Fd);
    } else {
      // Keeps other openers out too, where the kernel allows it.
      FExclusiveSet = ::ioctl(Fd, TIOCEXCL) == 0;
      Opened = true;
    }
  } else {
    errno = ENOENT;
  }

  if (!Opened) {
    Ok = false;
    PActive = false;
    return;
  }
  PPortHandle = Fd;
  PActive = true;
  PurgeBuffersLocked();
  Ok = true;
  errno = 0;
}

void TSerialPortDriver::ClosePort(bool& Ok) {
  if (PActive.load() && PPortHandle >= 0) {
    const int Fd = PPortHandle;
    // Lets output still queued go out, within the write bound, so that
    // closing never waits on a stuck line.
    const auto Deadline =
        TClock::now() + std::chrono::milliseconds(std::max(0, ComTimeouts.WriteTotalTimeoutConstant));
    int Queued = 0;
    while (::ioctl(Fd, TIOCOUTQ, &Queued) == 0 && Queued > 0 && MsLeft(Deadline) > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ::tcflush(Fd, TCIOFLUSH);
    int Line = TIOCM_RTS;
    ::ioctl(Fd, TIOCMBIC, &Line);
    Line = TIOCM_DTR;
    ::ioctl(Fd, TIOCMBIC, &Line);
    if (PBackupPortSettings) ::tcsetattr(Fd, TCSANOW, &PSavedDCB);
    // Exclusivity that someone else set stays theirs.
    if (FExclusiveSet) ::ioctl(Fd, TIOCNXCL);
    FExclusiveSet = false;
    ::close(Fd);
    PPortHandle = -1;
    PActive = false;
  }
  Ok = true;
  errno = 0;
}

void TSerialPortDriver::PurgeBuffers() {
  if (PPortHandle >= 0) ::tcflush(PPortHandle, TCIOFLUSH);
}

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

bool TSerialPortDriver::WaitDevice(short Events, int TimeoutMs) {
  pollfd P{PPortHandle, Events, 0};
  const int N = ::poll(&P, 1, TimeoutMs);
  if (N == 0 || (N < 0 && errno == EINTR)) return false;  // the caller looks at its deadline again
  if (N < 0) DeviceFailed(false);
  // What is in already is taken first; the transfer itself then meets a
  // hang-up that came with it.
  if ((P.revents & Events) != 0) return true;
  if ((P.revents & (POLLHUP | POLLERR)) != 0) {
    errno = EIO;
    DeviceFailed(true);
  }
  if ((P.revents & POLLNVAL) != 0) {
    errno = EBADF;
    DeviceFailed(false);
  }
  return false;
}

std::size_t TSerialPortDriver::DeviceRead(std::uint8_t* Buffer, std::size_t Count, std::size_t Frame,
                                          bool Continues) {
  const auto Start = TClock::now();
  const long long Total = std::max<long long>(
      0, static_cast<long long>(ComTimeouts.ReadTotalTimeoutMultiplier) * static_cast<long long>(Count) +
             ComTimeouts.ReadTotalTimeoutConstant);
  const auto TotalDeadline = Start + std::chrono::milliseconds(Total);
  const auto Gap = std::chrono::milliseconds(std::max(0, ComTimeouts.ReadIntervalTimeout));
  std::size_t Got = 0;
  // A read waits until the line has something: right after a request the
  // answer is not in yet, and a read would only say so. Once a frame has
  // begun, the rest follows at line speed: one sleep for it rather than a
  // wake-up per character, then a wait on the line for whatever a sender
  // running behind the line's speed still owes. The read of a frame's rest
  // first takes what is in (a line that delivers whole frames has it all),
  // then sleeps for all of it but the last character and waits on the line
  // for that one, so that the frame ends as it comes in, not a sleep's
  // slack or a character later. When the caller tells how long the whole
  // frame is, the first read already sleeps until all of it but its last
  // character is in: the read of the rest then finds it there, and one
  // wake-up fewer serves the frame.
  TClock::time_point LastByte = FLastByteAt;
  // Where the frame ends is known when this read ends it or the caller told.
  const bool EndKnown = Continues || Frame > Count;
  bool First = true, Sleep = false, Look = Continues;
  while (Got < Count) {
    auto Deadline = TotalDeadline;
    if (Got > 0 && ComTimeouts.ReadIntervalTimeout > 0) Deadline = std::min(Deadline, LastByte + Gap);
    const int Left = MsLeft(Deadline);
    // Even without time to wait, what is in already is taken.
    if (Left <= 0 && !First) break;
    First = false;
    const std::size_t Through = Sleep ? (EndKnown ? Frame - Got - 1 : Count - Got) : 0;
    const bool Looking = Look;
    Sleep = Look = false;
    if (Looking) {
      // Straight to the read.
    } else if (Through > 0) {
      std::this_thread::sleep_until(
          std::min(Deadline, LastByte + CharacterTime() * static_cast<std::int64_t>(Through)));
    } else if (!WaitDevice(POLLIN, std::max(Left, 0))) {
      continue;
    }
    const ssize_t N = ::read(PPortHandle, Buffer + Got, Count - Got);
    if (N > 0) {
      Got += static_cast<std::size_t>(N);
      LastByte = FLastByteAt = TClock::now();
      // A sleep follows a wake by the line or a look, not another sleep.
      Sleep = Through == 0;
      continue;
    }
    if (N == 0) {
      // End of file: the other end closed, the adapter was unplugged.
      errno = EIO;
      DeviceFailed(true);
    }
    if (errno != EINTR && errno != EAGAIN) DeviceFailed(ReadHungUp(errno));
    // Nothing in yet of the frame's rest: it comes at line speed.
    Sleep = Looking;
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
  ::tcflush(PPortHandle, TCIFLUSH);
  while (Done < Count) {
    const ssize_t N = ::write(PPortHandle, Data + Done, Count - Done);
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
    const int Left = MsLeft(Deadline);
    if (Left <= 0) break;
    WaitDevice(POLLOUT, Left);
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
    const ssize_t N = ::read(PPortHandle, Buffer, sizeof Buffer);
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
    const int Left = MsLeft(std::min(QuietAt, Deadline));
    if (Left <= 0) break;
    WaitDevice(POLLIN, Left);
  }
  return static_cast<std::int32_t>(std::min<std::int64_t>(Discarded, INT32_MAX));
}

void TSerialPortDriver::PauseBetweenWriteRead() {
  if (PRWTimeout > 0) std::this_thread::sleep_for(std::chrono::milliseconds(PRWTimeout));
}
