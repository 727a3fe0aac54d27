#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace commport {

using TLineClock = std::chrono::steady_clock;

// What a wait on the line came to.
enum class TLineWait {
  Ready,     // the line can be read (written)
  TimedOut,  // the deadline passed, or a signal came: the caller looks again
  HungUp,    // the other end went away
  Failed,    // the wait itself failed (errno)
  Closed     // the descriptor is no longer valid
};

// What the port's transfers need of a line, whatever carries it: a serial
// device or a connection to a device server. Only data bytes pass.
class ILine {
 public:
  virtual ~ILine() = default;

  virtual bool IsOpen() const = 0;
  // Non-blocking transfers with the system call's own result: bytes moved,
  // 0 at end of file, -1 with errno (EAGAIN when nothing could move).
  virtual ssize_t Read(std::uint8_t* Buffer, std::size_t Count) = 0;
  virtual ssize_t Write(const std::uint8_t* Data, std::size_t Count) = 0;
  // The named waits of a transfer. What is in already counts as Ready, even
  // when a hang-up came with it: the transfer then meets the hang-up.
  virtual TLineWait WaitReadable(TLineClock::time_point Deadline) = 0;
  virtual TLineWait WaitWritable(TLineClock::time_point Deadline) = 0;
  // Sleeps while N characters come in after From, but not past Deadline.
  virtual void SleepForCharacters(TLineClock::time_point From, std::size_t N,
                                  TLineClock::time_point Deadline) const = 0;
  virtual void DiscardInput() = 0;
  virtual void DiscardInputAndOutput() = 0;
  // Lets queued output go out, until Deadline at the latest.
  virtual void DrainOutput(TLineClock::time_point Deadline) = 0;
};

}  // namespace commport
