/*
 * Drives one POSIX serial device through a non-blocking descriptor in raw mode. Open claims the
 * device, applies the settings and only then stores the descriptor, so a failed open leaves the
 * object closed. Transfers return at once and the waits poll up to a deadline, so a caller
 * alternates the two. Close undoes what Open noted in FRestore and FExclusive.
 */
#include "commport/SerialLine.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <thread>

namespace commport {

namespace {

// The terminal's speeds in the order of LineRates.
constexpr speed_t Speeds[] = {B110, B300, B600, B1200, B2400, B4800, B9600, B19200, B38400, B57600, B115200};
// SpeedOf carries an index from one table to the other, so their lengths must agree.
static_assert(std::size(Speeds) == LineRates.size());

// Null for a rate outside LineRates; 9600 sits at index 6 and gives B9600.
const speed_t* SpeedOf(std::int32_t Rate) {
  const auto It = std::find(LineRates.begin(), LineRates.end(), Rate);
  return It == LineRates.end() ? nullptr : &Speeds[It - LineRates.begin()];
}

// S must have passed LineSettingsValid: the data bits index a table and the result of SpeedOf is
// dereferenced.
termios RawSettings(const TLineSettings& S) {
  static const tcflag_t Sizes[] = {CS5, CS6, CS7, CS8};
  termios T{};
  ::cfmakeraw(&T);
  T.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  T.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  // CLOCAL makes the line ignore carrier, CREAD turns the receiver on; 8 data bits pick Sizes[3],
  // CS8.
  T.c_cflag |= CLOCAL | CREAD | Sizes[S.DataBits - 5];
  if (S.Parity != TParity::None) T.c_cflag |= PARENB;
  if (S.Parity == TParity::Odd) T.c_cflag |= PARODD;
  if (S.StopBits == 2) T.c_cflag |= CSTOPB;
  // With MIN 1 an empty non-blocking read answers EAGAIN, so that a read of
  // 0 bytes means the line hung up.
  T.c_cc[VMIN] = 1;
  T.c_cc[VTIME] = 0;
  ::cfsetispeed(&T, *SpeedOf(S.Rate));
  ::cfsetospeed(&T, *SpeedOf(S.Rate));
  return T;
}

// Closes Fd keeping errno, which names the step that failed.
void CloseKeepingError(int Fd) {
  const int Saved = errno;
  ::close(Fd);
  errno = Saved;
}

}  // namespace

bool TSerialLine::Open(const std::string& Path, const TLineSettings& S, bool RestoreOnClose) {
  Close();
  // O_NONBLOCK keeps the open from waiting for carrier, O_NOCTTY keeps the device from becoming
  // the controlling terminal.
  const int Fd = ::open(Path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (Fd < 0) return false;
  int Held = 0;
  if (::ioctl(Fd, TIOCGEXCL, &Held) == 0 && Held != 0) {
    // Held exclusively by someone else; only privilege let the open through.
    errno = EBUSY;
    CloseKeepingError(Fd);
    return false;
  }
  // The lock goes with the descriptor, so closing it is enough to release the device.
  if (::flock(Fd, LOCK_EX | LOCK_NB) != 0) {
    // Another port or program holds the device.
    errno = errno == EWOULDBLOCK ? EBUSY : errno;
    CloseKeepingError(Fd);
    return false;
  }
  if (!::isatty(Fd)) {
    CloseKeepingError(Fd);
    return false;
  }
  if (!LineSettingsValid(S)) {
    errno = EINVAL;
    CloseKeepingError(Fd);
    return false;
  }
  if (RestoreOnClose && ::tcgetattr(Fd, &FSaved) != 0) {
    CloseKeepingError(Fd);
    return false;
  }
  const termios Raw = RawSettings(S);
  if (::tcsetattr(Fd, TCSANOW, &Raw) != 0) {
    // Putting the old settings back can overwrite errno, so the first failure's code is set aside.
    const int Saved = errno;
    if (RestoreOnClose) ::tcsetattr(Fd, TCSANOW, &FSaved);
    errno = Saved;
    CloseKeepingError(Fd);
    return false;
  }
  // Keeps other openers out too, where the kernel allows it.
  FExclusive = ::ioctl(Fd, TIOCEXCL) == 0;
  FFd = Fd;
  FSettings = S;
  FCharacter = CharacterTime(S);
  FRestore = RestoreOnClose;
  errno = 0;
  return true;
}

void TSerialLine::Close() {
  if (FFd < 0) return;
  // The settings must go back while the descriptor is still open.
  if (FRestore) ::tcsetattr(FFd, TCSANOW, &FSaved);
  // Exclusivity that someone else set stays theirs.
  if (FExclusive) ::ioctl(FFd, TIOCNXCL);
  ::close(FFd);
  FFd = -1;
  FRestore = FExclusive = false;
}

bool TSerialLine::IsOpen() const { return FFd >= 0; }

ssize_t TSerialLine::Read(std::uint8_t* Buffer, std::size_t Count) { return ::read(FFd, Buffer, Count); }

ssize_t TSerialLine::Write(const std::uint8_t* Data, std::size_t Count) { return ::write(FFd, Data, Count); }

TLineWait TSerialLine::WaitReadable(TLineClock::time_point Deadline) { return Wait(POLLIN, Deadline); }

TLineWait TSerialLine::WaitWritable(TLineClock::time_point Deadline) { return Wait(POLLOUT, Deadline); }

TLineWait TSerialLine::Wait(short Events, TLineClock::time_point Deadline) {
  pollfd P{FFd, Events, 0};
  const int N = ::poll(&P, 1, MsLeft(Deadline));
  // An interrupted poll counts as TimedOut even with time left, so callers check their deadline
  // again.
  if (N == 0 || (N < 0 && errno == EINTR)) return TLineWait::TimedOut;
  if (N < 0) return TLineWait::Failed;
  // Tested before the hang-up, so that bytes which came in ahead of it can still be read.
  if ((P.revents & Events) != 0) return TLineWait::Ready;
  if ((P.revents & (POLLHUP | POLLERR)) != 0) return TLineWait::HungUp;
  if ((P.revents & POLLNVAL) != 0) return TLineWait::Closed;
  return TLineWait::TimedOut;
}

void TSerialLine::SleepForCharacters(TLineClock::time_point From, std::size_t N,
                                     TLineClock::time_point Deadline) const {
  // Counts from From, not from now, so time already spent shortens the sleep. At 9600 with 10 bits
  // a character takes 1042 microseconds, and 5 of them end 5210 after From.
  std::this_thread::sleep_until(std::min(Deadline, From + FCharacter * static_cast<std::int64_t>(N)));
}

void TSerialLine::DiscardInput() {
  if (FFd >= 0) ::tcflush(FFd, TCIFLUSH);
}

void TSerialLine::DiscardInputAndOutput() {
  if (FFd >= 0) ::tcflush(FFd, TCIOFLUSH);
}

void TSerialLine::DrainOutput(TLineClock::time_point Deadline) {
  int Queued = 0;
  // Polls the queue because tcdrain takes no time limit; a failed query also ends the loop.
  while (FFd >= 0 && ::ioctl(FFd, TIOCOUTQ, &Queued) == 0 && Queued > 0 && MsLeft(Deadline) > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void TSerialLine::DropModemLines() {
  if (FFd < 0) return;
  // TIOCMBIC clears just the bits it is given and leaves the other modem lines alone.
  int Line = TIOCM_RTS;
  ::ioctl(FFd, TIOCMBIC, &Line);
  Line = TIOCM_DTR;
  ::ioctl(FFd, TIOCMBIC, &Line);
}

}  // namespace commport
