#include "tests/app/windows/RemovableDevice.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

namespace {

// Non-blocking on both sides: what a side cannot take now is dropped, as a
// line with nobody listening drops it, and the relay never stalls.
void Forward(int From, int To) {
  char Buffer[512];
  const ssize_t N = ::read(From, Buffer, sizeof Buffer);
  for (ssize_t Done = 0; N > 0 && Done < N;) {
    const ssize_t W = ::write(To, Buffer + Done, static_cast<std::size_t>(N - Done));
    if (W < 0 && errno == EINTR) continue;
    if (W <= 0) return;
    Done += W;
  }
}

}  // namespace

TRemovableDevice::TRemovableDevice(std::string Link, const std::string& FarEnd) : FLink(std::move(Link)) {
  FFar = ::open(FarEnd.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (FFar >= 0) {
    termios Tio{};
    ::tcgetattr(FFar, &Tio);
    ::cfmakeraw(&Tio);
    ::tcsetattr(FFar, TCSANOW, &Tio);
  }
  if (::pipe2(FWake, O_CLOEXEC) != 0) FWake[0] = FWake[1] = -1;
  PlugIn();
}

TRemovableDevice::~TRemovableDevice() {
  Unplug();
  for (int Fd : {FFar, FWake[0], FWake[1]})
    if (Fd >= 0) ::close(Fd);
}

bool TRemovableDevice::PlugIn() {
  if (FPair != nullptr) return true;
  if (FFar < 0 || FWake[0] < 0) return false;
  // The pair keeps a slave open itself, so that the master sees no hang-up
  // while the program has its port closed; closing the master still hangs
  // up every slave.
  auto Pair = std::make_unique<testsupport::TPtyPair>(
      testsupport::TPtyPair::TOptions{.Packet = false, .NonBlocking = true, .KeepSlave = true});
  if (!Pair->Valid()) return false;
  const std::string Temp = FLink + ".new";
  ::unlink(Temp.c_str());
  if (::symlink(Pair->SlavePath().c_str(), Temp.c_str()) != 0 || ::rename(Temp.c_str(), FLink.c_str()) != 0)
    return false;
  FPair = std::move(Pair);
  FRelay = std::thread(Relay, FPair->Master(), FFar, FWake[0]);
  return true;
}

void TRemovableDevice::Unplug() {
  if (FPair == nullptr) return;
  const char Stop = 0;
  if (::write(FWake[1], &Stop, 1) != 1) std::perror("wake the relay");
  FRelay.join();
  FPair.reset();
  ::unlink(FLink.c_str());
}

void TRemovableDevice::Relay(int Master, int Far, int Wake) {
  pollfd P[3] = {{Master, POLLIN, 0}, {Far, POLLIN, 0}, {Wake, POLLIN, 0}};
  for (;;) {
    if (::poll(P, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (P[2].revents != 0) {
      char Stop;
      if (::read(Wake, &Stop, 1) != 1) std::perror("stop the relay");
      return;
    }
    for (int I : {0, 1}) {
      if ((P[I].revents & POLLIN) != 0)
        Forward(P[I].fd, P[1 - I].fd);
      else if (P[I].revents != 0)
        return;  // a side that went away for good: nothing more to carry
    }
  }
}
