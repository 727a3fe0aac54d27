#include "app/ports/ControllerProbe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "app/device/DeviceMap.h"
#include "app/ports/OpenFailure.h"
#include "app/ports/PortHolder.h"
#include "modbus/Frames.h"

namespace ports {

namespace {

using TClock = std::chrono::steady_clock;

speed_t Speed(std::uint32_t Baud) {
  switch (Baud) {
    case 1200:
      return B1200;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    default:
      return B9600;
  }
}

int MsLeft(TClock::time_point Deadline) {
  const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - TClock::now()).count();
  return Left > 0 ? static_cast<int>(Left) : 0;
}

// The port, opened for one probe and closed on every way out, its own
// settings put back.
class TProbePort {
 public:
  ~TProbePort() { Close(); }
  void Close() {
    if (FFd < 0) return;
    if (FSaved) ::tcsetattr(FFd, TCSANOW, &FSettings);
    if (FExclusive) ::ioctl(FFd, TIOCNXCL);
    ::close(FFd);
    FFd = -1;
  }
  // Outcome Found on success, else why not.
  TProbeResult::TOutcome Open(const std::string& Path, std::uint32_t Baud, int& Error) {
    FFd = ::open(Path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (FFd < 0) {
      Error = errno;
      return Error == EBUSY ? TProbeResult::Busy : TProbeResult::Failed;
    }
    int Held = 0;
    // Privilege lets an open through a holder's exclusivity: back off.
    if (::ioctl(FFd, TIOCGEXCL, &Held) == 0 && Held != 0) return Error = EBUSY, TProbeResult::Busy;
    if (::flock(FFd, LOCK_EX | LOCK_NB) != 0) return Error = EBUSY, TProbeResult::Busy;
    if (::tcgetattr(FFd, &FSettings) != 0) return Error = errno, TProbeResult::Failed;
    FSaved = true;
    termios Raw = FSettings;
    ::cfmakeraw(&Raw);
    Raw.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    Raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    Raw.c_cflag |= CLOCAL | CREAD | CS8;
    Raw.c_cc[VMIN] = 1;
    Raw.c_cc[VTIME] = 0;
    ::cfsetispeed(&Raw, Speed(Baud));
    ::cfsetospeed(&Raw, Speed(Baud));
    if (::tcsetattr(FFd, TCSANOW, &Raw) != 0) return Error = errno, TProbeResult::Failed;
    FExclusive = ::ioctl(FFd, TIOCEXCL) == 0;
    ::tcflush(FFd, TCIOFLUSH);
    return TProbeResult::Found;
  }
  bool Write(const std::uint8_t* Data, std::size_t Count, TClock::time_point Deadline) {
    std::size_t Done = 0;
    while (Done < Count) {
      const ssize_t N = ::write(FFd, Data + Done, Count - Done);
      if (N > 0) {
        Done += static_cast<std::size_t>(N);
        continue;
      }
      if (N < 0 && errno != EAGAIN && errno != EINTR) return false;
      pollfd P{FFd, POLLOUT, 0};
      if (MsLeft(Deadline) == 0 || ::poll(&P, 1, MsLeft(Deadline)) < 0) return false;
    }
    return true;
  }
  // Reads into Buffer up to Want(Got) bytes, until the deadline.
  template <class TWant>
  std::size_t Read(std::uint8_t* Buffer, std::size_t Size, TWant Want, TClock::time_point Deadline) {
    std::size_t Got = 0;
    while (Got < Want(Buffer, Got) && Got < Size) {
      const ssize_t N = ::read(FFd, Buffer + Got, Want(Buffer, Got) - Got);
      if (N > 0) {
        Got += static_cast<std::size_t>(N);
        continue;
      }
      if (N == 0 || (errno != EAGAIN && errno != EINTR)) break;
      pollfd P{FFd, POLLIN, 0};
      const int Left = MsLeft(Deadline);
      if (Left == 0 || ::poll(&P, 1, Left) <= 0 || (P.revents & POLLIN) == 0) break;
    }
    return Got;
  }

 private:
  int FFd = -1;
  termios FSettings{};
  bool FSaved = false;
  bool FExclusive = false;
};

}  // namespace

TControllerProbe::TSettings TControllerProbe::ProgramSettings() {
  TSettings S;
  S.BaudRate = devicemap::SerialLine().BaudRate;
  S.Station = static_cast<std::uint8_t>(devicemap::ControllerStation);
  if (auto V = devicemap::Find("Version")) S.VersionRegister = static_cast<std::uint16_t>(V->MemAddress);
  return S;
}

std::string TControllerProbe::VersionText(int Version) {
  return "ver. " + std::to_string(Version / 10) + "." + std::to_string(Version % 10);
}

TProbeResult TControllerProbe::Probe(const std::string& Path, const TSettings& S) {
  TProbeResult R;
  TProbePort Port;
  int Error = 0;
  R.Outcome = Port.Open(Path, S.BaudRate, Error);
  if (R.Outcome != TProbeResult::Found) {
    // Closed first, so that the holder found is not this probe.
    Port.Close();
    R.Text =
        OpenFailureText(Path, Error, std::strerror(Error),
                        R.Outcome == TProbeResult::Busy ? FindPortHolder(Path) : std::nullopt, S.Language);
    return R;
  }
  R.Outcome = TProbeResult::Silent;
  const std::array<std::uint8_t, 8> Request =
      modbus::ReadRequest(S.Station, modbus::fcReadHoldingRegisters, S.VersionRegister, 1);
  if (!Port.Write(Request.data(), Request.size(), TClock::now() + S.AnswerWait)) return R;
  const auto Deadline = TClock::now() + S.AnswerWait;
  // Read until the answer can be judged: as far as its first bytes say it
  // goes while it may still be the version's.
  std::uint8_t Answer[64];
  const auto Want = [&Request](const std::uint8_t* B, std::size_t Got) -> std::size_t {
    const modbus::TAnswerCheck Check = modbus::CheckAnswer(Request, modbus::TFrameView(B, Got));
    if (Check.Verdict != modbus::TAnswerVerdict::Incomplete) return Got;
    return Check.Length == 0 ? 3 : std::min<std::size_t>(Check.Length, sizeof Answer);
  };
  const std::size_t Got = Port.Read(Answer, sizeof Answer, Want, Deadline);
  if (modbus::CheckAnswer(Request, modbus::TFrameView(Answer, Got)).Verdict !=
      modbus::TAnswerVerdict::Answers)
    return R;
  R.Outcome = TProbeResult::Found;
  R.Version = (Answer[3] << 8) | Answer[4];
  return R;
}

}  // namespace ports
