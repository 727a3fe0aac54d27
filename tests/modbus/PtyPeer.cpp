/*
 * Plays the slave's end of a pseudo-terminal from one background thread, which reads a request,
 * runs the next queued script or computes a good answer, writes the bytes and counts the answer.
 * Scripts, the request log and the count are shared with the test's thread under one mutex, while
 * the pace is atomic. A byte written to the stop pipe is never read back, so the pipe stays
 * readable and ends whichever poll the thread reaches next.
 */
#include "tests/modbus/PtyPeer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "tests/common/WireCRC.h"

TPtyPeer::TPtyPeer() {
  if (!FPair.Valid()) throw std::runtime_error("no pseudo-terminal");
  if (pipe2(FStop, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // Started last, because Run polls both the pair and the stop pipe at once.
  FThread = std::thread([this] { Run(); });
}

TPtyPeer::~TPtyPeer() {
  // The thread polls the pipe, so it is joined before the ends are closed.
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
  // A failed query gives -1, which a test expecting 0 cannot mistake for an empty queue.
  return ioctl(FPair.Slave(), FIONREAD, &N) == 0 ? N : -1;
}

std::vector<TPtyPeer::TFrame> TPtyPeer::Requests() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return FRequests;
}

TPtyPeer::TFrame TPtyPeer::WithCRC(TFrame Frame) { return testsupport::WithWireCRC(std::move(Frame)); }

// Written out per function code, apart from the stack's function table.
TPtyPeer::TFrame TPtyPeer::GoodAnswer(const TFrame& Req) {
  // A status request is four bytes: no address or quantity.
  const unsigned Address = Req.size() >= 6 ? Req[2] * 256u + Req[3] : 0;
  const unsigned Count = Req.size() >= 6 ? Req[4] * 256u + Req[5] : 0;
  TFrame Ans{Req[0], Req[1]};
  switch (Req[1]) {
    case 1:  // coils and inputs: a byte count, then eight bits a byte
    case 2:
      // Rounds up: 10 coils take (10 + 7) / 8 = 2 bytes, and the loop runs for i = 0 and 8.
      Ans.push_back(static_cast<std::uint8_t>((Count + 7) / 8));
      for (unsigned i = 0; i < Count; i += 8) Ans.push_back(0x55);
      break;
    case 3:  // registers: a byte count, then two bytes each
    case 4:
      Ans.push_back(static_cast<std::uint8_t>(2 * Count));
      for (unsigned i = 0; i < Count; ++i) {
        // One register at address 32 gives 132, sent high byte first as 00 84.
        const unsigned V = 100 + Address + i;
        Ans.push_back(static_cast<std::uint8_t>(V >> 8));
        Ans.push_back(static_cast<std::uint8_t>(V & 0xFF));
      }
      break;
    case 5:  // writes and diagnostics echo the request's next four bytes
    case 6:
    case 8:
    case 15:
    case 16:
      Ans.insert(Ans.end(), Req.begin() + 2, Req.begin() + 6);
      break;
    case 7:
      Ans.push_back(0x05);
      break;
    default:  // illegal function
      Ans = {Req[0], static_cast<std::uint8_t>(Req[1] | 0x80), 0x01};
      break;
  }
  return WithCRC(Ans);
}

// TimeoutMs bounds each wait, not the whole read, and -1 waits without limit. False covers a
// time-out, an error and a stop request, which wins over bytes already waiting.
bool TPtyPeer::ReadBytes(std::uint8_t* Into, std::size_t Count, int TimeoutMs) {
  std::size_t Got = 0;
  while (Got < Count) {
    pollfd Fds[2] = {{FPair.Master(), POLLIN, 0}, {FStop[0], POLLIN, 0}};
    const int N = poll(Fds, 2, TimeoutMs);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0 || (Fds[1].revents & POLLIN)) return false;
    // Bytes still readable after a hang-up are read first.
    if (Fds[0].revents & (POLLERR | POLLHUP) && !(Fds[0].revents & POLLIN)) return false;
    const ssize_t R = read(FPair.Master(), Into + Got, Count - Got);
    if (R <= 0) return false;
    Got += static_cast<std::size_t>(R);
  }
  return true;
}

// Reads one request by the length rules a slave uses: a status request is
// four bytes, a multiple write nine and its data, anything else eight.
bool TPtyPeer::ReadRequest(TFrame& Request) {
  Request.assign(2, 0);
  // The line may idle for ever between requests, but once one has begun each wait for more is
  // limited to 2 s.
  if (!ReadBytes(Request.data(), 2, -1)) return false;
  std::size_t Total = 8;
  if (Request[1] == 7) {
    Total = 4;
  } else if (Request[1] == 15 || Request[1] == 16) {
    Request.resize(7);
    if (!ReadBytes(Request.data() + 2, 5, 2000)) return false;
    // Seven bytes of header, the data and two of CRC: two registers make 9 + 4 = 13.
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
    // Runs with the lock released, so a script may take its time or call Push itself.
    const TFrame Answer = Script ? Script(Request) : GoodAnswer(Request);
    // Read once per answer: a new pace applies from the next answer on.
    const int Pace = FPaceMs.load();
    std::size_t Sent = 0;
    while (Sent < Answer.size()) {
      const std::size_t Chunk = Pace > 0 ? 1 : Answer.size() - Sent;
      const ssize_t W = write(FPair.Master(), Answer.data() + Sent, Chunk);
      if (W <= 0) return;
      Sent += static_cast<std::size_t>(W);
      // The pause doubles as the stop check, so a long drip can be cut short.
      if (Pace > 0 && Stopping(Pace)) return;
    }
    {
      std::lock_guard<std::mutex> Guard(FLock);
      // A silent script's empty answer counts too; bytes put out by Send do not.
      ++FAnswered;
    }
    FAnsweredChanged.notify_all();
  }
}

bool TPtyPeer::Send(const TFrame& Bytes) {
  std::size_t Sent = 0;
  while (Sent < Bytes.size()) {
    const ssize_t W = write(FPair.Master(), Bytes.data() + Sent, Bytes.size() - Sent);
    if (W < 0 && errno == EINTR) continue;
    if (W <= 0) return false;
    Sent += static_cast<std::size_t>(W);
  }
  return true;
}

bool TPtyPeer::Stopping(int WaitMs) {
  pollfd Stop{FStop[0], POLLIN, 0};
  return poll(&Stop, 1, WaitMs) > 0;
}

bool TPtyPeer::WaitAnswered(std::size_t Count, int BoundMs) {
  std::unique_lock<std::mutex> Guard(FLock);
  // The count runs from construction and is tested before waiting, so a bound of 0 just asks.
  return FAnsweredChanged.wait_for(Guard, std::chrono::milliseconds(BoundMs),
                                   [&] { return FAnswered >= Count; });
}

void TPtyPeer::Hangup() {
  Stop();
  FPair.Hangup();
}

void TPtyPeer::Stop() {
  // Makes a second call harmless, as when the destructor follows Hangup.
  if (!FThread.joinable()) return;
  const char Quit = 'q';
  (void)!write(FStop[1], &Quit, 1);
  FThread.join();
}
