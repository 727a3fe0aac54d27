#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/PtyPair.h"
#include "tests/commport/PortEvents.h"
#include "threads/CrossEvent.h"

namespace porttest {

inline long long MsSince(Clock::time_point Start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - Start).count();
}

inline int OpenDescriptors() {
  int N = 0;
  if (DIR* D = ::opendir("/proc/self/fd")) {
    while (::readdir(D) != nullptr) ++N;
    ::closedir(D);
  }
  return N;
}

// The device end of a pseudo-terminal pair. The master runs in packet mode,
// so that it also learns when the port purges its queues.
class TPty : public testsupport::TPtyPair {
 public:
  TPty() : TPtyPair({.Packet = true, .NonBlocking = true}) {}

  void Write(const Bytes& Data) const {
    std::size_t Done = 0;
    while (Done < Data.size()) {
      const ssize_t N = ::write(Master(), Data.data() + Done, Data.size() - Done);
      if (N > 0) Done += static_cast<std::size_t>(N);
      if (N < 0 && errno != EAGAIN && errno != EINTR) return;
      if (N <= 0) {
        pollfd P{Master(), POLLIN | POLLOUT, 0};
        ::poll(&P, 1, 100);
      }
    }
  }

  // Reads until Count bytes are in or TimeoutMs pass.
  Bytes Read(std::size_t Count, int TimeoutMs) {
    const auto Deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
    while (Fill() && FPending.size() < Count) {
      const auto Left =
          std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - Clock::now()).count();
      if (Left <= 0) break;
      pollfd P{Master(), POLLIN | POLLPRI, 0};
      ::poll(&P, 1, static_cast<int>(Left));
    }
    const std::size_t N = std::min(Count, FPending.size());
    Bytes Got(FPending.begin(), FPending.begin() + static_cast<std::ptrdiff_t>(N));
    FPending.erase(FPending.begin(), FPending.begin() + static_cast<std::ptrdiff_t>(N));
    return Got;
  }

  // How often the port has purged its queues so far (purges in a row
  // between two looks count once). Dropping only stale input, as every
  // request does, is no purge: the output queue is left alone.
  int Purges() {
    Fill();
    return FPurges;
  }

 private:
  // Takes in what the master has now; false when the line is gone.
  bool Fill() {
    std::uint8_t Buf[512];
    for (;;) {
      const ssize_t N = ::read(Master(), Buf, sizeof Buf);
      if (N <= 0) return N < 0 && errno == EAGAIN;
      if (Buf[0] == TIOCPKT_DATA)
        FPending.insert(FPending.end(), Buf + 1, Buf + N);
      else if ((Buf[0] & TIOCPKT_FLUSHWRITE) != 0)
        ++FPurges;
    }
  }

  Bytes FPending;
  int FPurges = 0;
};

// A second descriptor on a slave, opened before the port takes the line: it
// shows what waits in the port's input queue without taking it.
class TInputQueue {
 public:
  explicit TInputQueue(const std::string& SlavePath)
      : FFd(::open(SlavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {}
  ~TInputQueue() {
    if (FFd >= 0) ::close(FFd);
  }
  TInputQueue(const TInputQueue&) = delete;
  TInputQueue& operator=(const TInputQueue&) = delete;

  bool Valid() const { return FFd >= 0; }
  int Pending() const {
    int N = -1;
    ::ioctl(FFd, FIONREAD, &N);
    return N;
  }
  // Waits until at least Count bytes have reached the port.
  bool WaitPending(int Count, int BoundMs) const {
    const auto Deadline = Clock::now() + std::chrono::milliseconds(BoundMs);
    while (Pending() < Count) {
      if (Clock::now() >= Deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

 private:
  int FFd;
};

// Runs Body on a thread of its own; Wait answers whether it ended in time.
class TWorker {
 public:
  explicit TWorker(std::function<void()> Body)
      : FThread([this, Body = std::move(Body)] {
          Body();
          FDone.SetEvent();
        }) {}
  ~TWorker() {
    if (FThread.joinable()) FThread.join();
  }
  bool Wait(std::uint32_t TimeoutMs) { return FDone.WaitFor(TimeoutMs) == wrSignaled; }

 private:
  TCrossEvent FDone{nullptr, true, false, ""};
  std::thread FThread;
};

}  // namespace porttest
