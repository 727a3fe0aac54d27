#include <cerrno>
#include <thread>

#include "commport/TcpLine.h"

// The network line on Windows: not yet carried over to Winsock 2. It opens
// nothing and says so, so that a network port name gets a clear refusal and
// the serial port works meanwhile.
namespace commport {

TNetworkOpenFailure TTcpLine::Open(const TNetworkName&, const TLineSettings&, std::chrono::milliseconds) {
  Close();
  errno = ENOSYS;
  return TNetworkOpenFailure::Other;
}

void TTcpLine::Close() { FFd = -1; }

ssize_t TTcpLine::Read(std::uint8_t*, std::size_t) {
  errno = EBADF;
  return -1;
}

ssize_t TTcpLine::Write(const std::uint8_t*, std::size_t) {
  errno = EBADF;
  return -1;
}

TLineWait TTcpLine::WaitReadable(TLineClock::time_point) { return TLineWait::Closed; }

TLineWait TTcpLine::WaitWritable(TLineClock::time_point) { return TLineWait::Closed; }

void TTcpLine::SleepForCharacters(TLineClock::time_point From, std::size_t N,
                                  TLineClock::time_point Deadline) const {
  std::this_thread::sleep_until(std::min(Deadline, From + FCharacter * static_cast<std::int64_t>(N)));
}

void TTcpLine::DiscardInput() {}

void TTcpLine::DiscardInputAndOutput() {}

void TTcpLine::DrainOutput(TLineClock::time_point) {}

}  // namespace commport
