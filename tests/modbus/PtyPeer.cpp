#include "tests/modbus/PtyPeer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "modbus/CRC16.h"
#include "modbus/FunctionTable.h"

TPtyPeer::TPtyPeer() {
  if (!FPair.Valid()) throw std::runtime_error("no pseudo-terminal");
  if (pipe2(FStop, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  FThread = std::thread([this] { Run(); });
}

TPtyPeer::~TPtyPeer() {
  Stop();
  close(FStop[0]);
  close(FStop[1]);
}

void TPtyPeer::Push(TScript Script) {
  std::lock_guard<std::mutex> Guard(FLock);
  FScripts.push_back(std::move(Script));
}

int TPtyPeer::PendingAtPort() const {
  int N = 0;
  return ioctl(FPair.Slave(), FIONREAD, &N) == 0 ? N : -1;
}

std::vector<TPtyPeer::TFrame> TPtyPeer::Requests() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return FRequests;
}

TPtyPeer::TFrame TPtyPeer::WithCRC(TFrame Frame) {
  const std::uint16_t Crc = modbus::CRC16(Frame.data(), Frame.size());
  Frame.push_back(static_cast<std::uint8_t>(Crc & 0xFF));
  Frame.push_back(static_cast<std::uint8_t>(Crc >> 8));
  return Frame;
}

TPtyPeer::TFrame TPtyPeer::GoodAnswer(const TFrame& Req) {
  using namespace modbus;
  const TFunctionInfo* F = FindFunction(Req[1]);
  if (F == nullptr) return WithCRC({Req[0], static_cast<std::uint8_t>(Req[1] | ExceptionFlag), 0x01});
  // A status request is four bytes: no address or quantity.
  const unsigned Address = Req.size() >= 6 ? Req[2] * 256u + Req[3] : 0;
  const unsigned Count = Req.size() >= 6 ? Req[4] * 256u + Req[5] : 0;
  TFrame Ans{Req[0], Req[1]};
  switch (F->Answer) {
    case TAnswerLayout::StatusByte:
      Ans.push_back(0x05);
      break;
    case TAnswerLayout::Echo:
      Ans.insert(Ans.end(), Req.begin() + 2, Req.begin() + 6);
      break;
    case TAnswerLayout::ByteCount:
      Ans.push_back(static_cast<std::uint8_t>(AnswerDataBytes(*F, static_cast<std::int32_t>(Count))));
      for (unsigned i = 0; i < Count; ++i) {
        if (F->Items == TItemKind::Bit) {
          if (i % 8 == 0) Ans.push_back(0x55);
          continue;
        }
        const unsigned V = 100 + Address + i;
        Ans.push_back(static_cast<std::uint8_t>(V >> 8));
        Ans.push_back(static_cast<std::uint8_t>(V & 0xFF));
      }
      break;
  }
  return WithCRC(Ans);
}

bool TPtyPeer::ReadBytes(std::uint8_t* Into, std::size_t Count, int TimeoutMs) {
  std::size_t Got = 0;
  while (Got < Count) {
    pollfd Fds[2] = {{FPair.Master(), POLLIN, 0}, {FStop[0], POLLIN, 0}};
    const int N = poll(Fds, 2, TimeoutMs);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0 || (Fds[1].revents & POLLIN)) return false;
    if (Fds[0].revents & (POLLERR | POLLHUP) && !(Fds[0].revents & POLLIN)) return false;
    const ssize_t R = read(FPair.Master(), Into + Got, Count - Got);
    if (R <= 0) return false;
    Got += static_cast<std::size_t>(R);
  }
  return true;
}

// Reads one request by the same length rules a slave uses.
bool TPtyPeer::ReadRequest(TFrame& Request) {
  using namespace modbus;
  Request.assign(2, 0);
  if (!ReadBytes(Request.data(), 2, -1)) return false;
  const TFunctionInfo* F = FindFunction(Request[1]);
  std::size_t Total = 8;
  if (F != nullptr && F->Request == TRequestLayout::Bare) {
    Total = 4;
  } else if (F != nullptr &&
             (F->Request == TRequestLayout::Coils || F->Request == TRequestLayout::Registers)) {
    Request.resize(7);
    if (!ReadBytes(Request.data() + 2, 5, 2000)) return false;
    Total = 9 + Request[6];
  }
  const std::size_t Have = Request.size();
  Request.resize(Total);
  return ReadBytes(Request.data() + Have, Total - Have, 2000);
}

void TPtyPeer::Run() {
  TFrame Request;
  while (ReadRequest(Request)) {
    TScript Script;
    {
      std::lock_guard<std::mutex> Guard(FLock);
      FRequests.push_back(Request);
      if (!FScripts.empty()) {
        Script = std::move(FScripts.front());
        FScripts.pop_front();
      }
    }
    const TFrame Answer = Script ? Script(Request) : GoodAnswer(Request);
    const int Pace = FPaceMs.load();
    std::size_t Sent = 0;
    while (Sent < Answer.size()) {
      const std::size_t Chunk = Pace > 0 ? 1 : Answer.size() - Sent;
      const ssize_t W = write(FPair.Master(), Answer.data() + Sent, Chunk);
      if (W <= 0) return;
      Sent += static_cast<std::size_t>(W);
      if (Pace > 0 && Stopping(Pace)) return;
    }
    {
      std::lock_guard<std::mutex> Guard(FLock);
      ++FAnswered;
    }
    FAnsweredChanged.notify_all();
  }
}

bool TPtyPeer::Stopping(int WaitMs) {
  pollfd Stop{FStop[0], POLLIN, 0};
  return poll(&Stop, 1, WaitMs) > 0;
}

bool TPtyPeer::WaitAnswered(std::size_t Count, int BoundMs) {
  std::unique_lock<std::mutex> Guard(FLock);
  return FAnsweredChanged.wait_for(Guard, std::chrono::milliseconds(BoundMs),
                                   [&] { return FAnswered >= Count; });
}

void TPtyPeer::Hangup() {
  Stop();
  FPair.Hangup();
}

void TPtyPeer::Stop() {
  if (!FThread.joinable()) return;
  const char Quit = 'q';
  (void)!write(FStop[1], &Quit, 1);
  FThread.join();
}
