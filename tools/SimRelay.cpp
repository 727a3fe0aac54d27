#include "SimRelay.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {

namespace {

constexpr std::size_t QueueLimit = 1 << 16;

bool MakePair(int& Master, int& Hold, std::string& Path, std::string& Error) {
  int Slave;
  char Name[256];
  if (openpty(&Master, &Slave, Name, nullptr, nullptr) != 0) {
    Error = std::string("openpty: ") + std::strerror(errno);
    return false;
  }
  // Raw from the start: an echoing slave would send the answers back.
  termios T;
  tcgetattr(Slave, &T);
  cfmakeraw(&T);
  T.c_cflag |= CLOCAL | CREAD;
  cfsetspeed(&T, B9600);
  tcsetattr(Slave, TCSANOW, &T);
  fcntl(Master, F_SETFL, fcntl(Master, F_GETFL) | O_NONBLOCK);
  fcntl(Master, F_SETFD, FD_CLOEXEC);
  fcntl(Slave, F_SETFD, FD_CLOEXEC);
  Hold = Slave;
  Path = Name;
  return true;
}

void CloseFd(int& Fd) {
  if (Fd >= 0) close(Fd);
  Fd = -1;
}

}  // namespace

TRelay::TRelay(std::chrono::nanoseconds ByteTime) : FByteTime(ByteTime) {}

TRelay::~TRelay() {
  Stop();
  for (int* Fd : {&FMasterDevice, &FMasterUser, &FHoldDevice, &FHoldUser, &FStop, &FWatch}) CloseFd(*Fd);
}

void TRelay::SetFaults(int Percent, std::uint32_t Seed, TAnswerFaults::TLog Log) {
  FFaults = std::make_unique<TAnswerFaults>(Percent, Seed, std::move(Log));
}

bool TRelay::Open(std::string& Error) {
  if (!MakePair(FMasterDevice, FHoldDevice, FDevicePath, Error)) return false;
  if (!MakePair(FMasterUser, FHoldUser, FUserPath, Error)) return false;
  FStop = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  FWatch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (FStop < 0 || FWatch < 0) {
    Error = std::string("eventfd/inotify: ") + std::strerror(errno);
    return false;
  }
  // A program that took the port exclusively and closed it without giving
  // it back would lock everyone else out while the pair lives: every close
  // of the user end clears the flag again.
  inotify_add_watch(FWatch, FUserPath.c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE);
  FToUser.From = FMasterDevice;
  FToUser.To = FMasterUser;
  FToDevice.From = FMasterUser;
  FToDevice.To = FMasterDevice;
  return true;
}

void TRelay::Start() {
  FThread = std::thread([this] { Run(); });
}

void TRelay::Stop() {
  if (!FThread.joinable()) return;
  const std::uint64_t One = 1;
  if (write(FStop, &One, sizeof One) < 0) {
  }
  FThread.join();
}

void TRelay::Fill(TDirection& D) {
  std::uint8_t Buf[4096];
  for (;;) {
    if (D.Queue.size() >= QueueLimit) return;
    const ssize_t N = read(D.From, Buf, sizeof Buf);
    if (N <= 0) return;
    const auto Now = TClock::now();
    if (D.Queue.empty()) D.Due = std::max(D.LastDelivery, Now) + FByteTime;
    for (ssize_t I = 0; I < N; ++I) D.Queue.push_back({Buf[I], Now});
  }
}

void TRelay::FillFaulty(TDirection& D) {
  std::uint8_t Buf[4096];
  std::vector<TAnswerFaults::TChunk> Out;
  for (;;) {
    const ssize_t N = read(D.From, Buf, sizeof Buf);
    if (N <= 0) break;
    FFaults->Feed(Buf, static_cast<std::size_t>(N), TClock::now(), Out);
  }
  for (TAnswerFaults::TChunk& C : Out) FHeld.push_back(std::move(C));
}

// Muted answers are lost; late ones wait their delay among the held.
void TRelay::FillLate(TDirection& D) {
  std::uint8_t Buf[4096];
  const auto Due = TClock::now() + std::chrono::milliseconds(FDelayMs.load());
  const bool Mute = FMute.load();
  for (;;) {
    const ssize_t N = read(D.From, Buf, sizeof Buf);
    if (N <= 0) break;
    if (!Mute) FHeld.push_back({std::vector<std::uint8_t>(Buf, Buf + N), Due});
  }
}

// Held answers go on in order, each once it is due.
void TRelay::Release(TDirection& D, TClock::time_point Now) {
  while (!FHeld.empty() && FHeld.front().Due <= Now) {
    if (D.Queue.empty()) D.Due = std::max(D.LastDelivery, Now) + FByteTime;
    for (std::uint8_t B : FHeld.front().Bytes) D.Queue.push_back({B, Now});
    FHeld.pop_front();
  }
}

void TRelay::Flush(TDirection& D, TClock::time_point Now) {
  D.Blocked = false;
  if (FByteTime.count() == 0) {
    std::uint8_t Buf[4096];
    while (!D.Queue.empty()) {
      std::size_t N = 0;
      for (; N < sizeof Buf && N < D.Queue.size(); ++N) Buf[N] = D.Queue[N].Value;
      const ssize_t W = write(D.To, Buf, N);
      if (W <= 0) {
        D.Blocked = W < 0 && errno == EAGAIN;
        if (!D.Blocked) D.Queue.clear();  // nobody to take them
        return;
      }
      D.Queue.erase(D.Queue.begin(), D.Queue.begin() + W);
    }
    return;
  }
  // Paced: each byte leaves one character time after the one before it, or
  // after its own arrival, whichever is later.
  while (!D.Queue.empty() && Now >= D.Due) {
    const ssize_t W = write(D.To, &D.Queue.front().Value, 1);
    if (W <= 0) {
      D.Blocked = W < 0 && errno == EAGAIN;
      if (!D.Blocked) D.Queue.clear();
      return;
    }
    D.LastDelivery = D.Due;
    D.Queue.pop_front();
    if (!D.Queue.empty()) D.Due = std::max(D.LastDelivery, D.Queue.front().Arrived) + FByteTime;
  }
}

void TRelay::Run() {
  for (;;) {
    pollfd Fds[4] = {
        {FMasterDevice, 0, 0},
        {FMasterUser, 0, 0},
        {FStop, POLLIN, 0},
        {FWatch, POLLIN, 0},
    };
    // Master fds are both a source and a sink.
    if (FToUser.Queue.size() < QueueLimit) Fds[0].events |= POLLIN;
    if (FToDevice.Queue.size() < QueueLimit) Fds[1].events |= POLLIN;
    if (FToUser.Blocked) Fds[1].events |= POLLOUT;
    if (FToDevice.Blocked) Fds[0].events |= POLLOUT;

    timespec Wait{}, *WaitP = nullptr;
    const auto Now = TClock::now();
    TClock::time_point Next = TClock::time_point::max();
    for (TDirection* D : {&FToUser, &FToDevice})
      if (!D->Queue.empty() && !D->Blocked) Next = std::min(Next, D->Due);
    if (!FHeld.empty()) Next = std::min(Next, FHeld.front().Due);
    if (Next != TClock::time_point::max()) {
      const auto Ns =
          std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(Next - Now).count());
      Wait.tv_sec = static_cast<time_t>(Ns / 1000000000);
      Wait.tv_nsec = static_cast<long>(Ns % 1000000000);
      WaitP = &Wait;
    }
    if (ppoll(Fds, 4, WaitP, nullptr) < 0 && errno != EINTR) return;
    if (Fds[2].revents) return;
    if (Fds[3].revents & POLLIN) {
      char Events[4096];
      while (read(FWatch, Events, sizeof Events) > 0) {
      }
      ioctl(FHoldUser, TIOCNXCL);
    }
    if (!FFaults && !FMute && FDelayMs == 0 && FHeld.empty()) {
      if (Fds[0].revents & POLLIN) Fill(FToUser);
      if (Fds[1].revents & POLLIN) Fill(FToDevice);
    } else {
      if (Fds[0].revents & POLLIN) {
        if (FFaults)
          FillFaulty(FToUser);
        else
          FillLate(FToUser);
      }
      const std::size_t Before = FToDevice.Queue.size();
      if (Fds[1].revents & POLLIN) Fill(FToDevice);
      // A new request: the program gave up on an answer still held back,
      // which on a real line would collide with it and be lost.
      if (FFaults && FToDevice.Queue.size() != Before) FHeld.clear();
      Release(FToUser, TClock::now());
    }
    const auto After = TClock::now();
    Flush(FToUser, After);
    Flush(FToDevice, After);
  }
}

}  // namespace sim
