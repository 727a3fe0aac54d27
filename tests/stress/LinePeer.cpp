#include "tests/stress/LinePeer.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <stdexcept>

#include "tests/common/WireCRC.h"

namespace {

using testsupport::WithWireCRC;

bool IsBitRead(std::uint8_t Function) { return Function == 1 || Function == 2; }

}  // namespace

const char* TLinePeer::KindName(TKind Kind) {
  static const char* const Names[KindCount] = {"good",     "silent",  "noise",    "cut",       "flipped",
                                               "bad-crc",  "station", "function", "exception", "pieces",
                                               "trailing", "late",    "overdue",  "very-late"};
  return Kind >= 0 && Kind < KindCount ? Names[Kind] : "?";
}

TLinePeer::TLinePeer(std::uint64_t Seed, int TimeoutMs, std::uint8_t Reserved, TOverdue Overdue)
    : FTimeout(std::max(TimeoutMs, 4)), FReserved(Reserved), FOverdue(Overdue), FRandom(Seed) {
  if (!FPair.Valid()) throw std::runtime_error("no pseudo-terminal");
  if (pipe2(FStop, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  FThread = std::thread([this] { Run(); });
}

TLinePeer::~TLinePeer() {
  const char Quit = 'q';
  (void)!write(FStop[1], &Quit, 1);
  FThread.join();
  close(FStop[0]);
  close(FStop[1]);
}

bool TLinePeer::WaitHandled(std::size_t Count, int BoundMs) {
  std::unique_lock<std::mutex> Guard(FLock);
  return FHandledChanged.wait_for(Guard, std::chrono::milliseconds(BoundMs),
                                  [&] { return FRecords.size() >= Count; });
}

std::size_t TLinePeer::Handled() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return FRecords.size();
}

TLinePeer::TRecord TLinePeer::Record(std::size_t Seq) const {
  std::lock_guard<std::mutex> Guard(FLock);
  return Seq >= 1 && Seq <= FRecords.size() ? FRecords[Seq - 1] : TRecord();
}

TLinePeer::TRecord TLinePeer::RecordAfter(std::size_t Seq, TClock::time_point Until) {
  std::unique_lock<std::mutex> Guard(FLock);
  if (Seq < 1 || Seq > FRecords.size()) return TRecord();
  FHandledChanged.wait_until(Guard, Until, [&] { return FRecords[Seq - 1].NextAt != TClock::time_point(); });
  return FRecords[Seq - 1];
}

std::int64_t TLinePeer::WrittenBytes() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return FWritten;
}

std::array<std::uint64_t, TLinePeer::KindCount> TLinePeer::KindCounts() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return FKinds;
}

int TLinePeer::Random(int Low, int High) {
  return High <= Low ? Low : std::uniform_int_distribution<int>(Low, High)(FRandom);
}

void TLinePeer::Run() {
  std::uint8_t Buffer[256];
  for (;;) {
    int Wait = -1;
    if (!FOut.empty()) {
      const auto Left =
          std::chrono::duration_cast<std::chrono::milliseconds>(FOut.front().Due - TClock::now()).count();
      Wait = static_cast<int>(std::clamp<long long>(Left, 0, INT_MAX));
    }
    pollfd Fds[2] = {{FPair.Master(), POLLIN, 0}, {FStop[0], POLLIN, 0}};
    const int N = poll(Fds, 2, Wait);
    if (N < 0 && errno != EINTR) return;
    if (N > 0 && (Fds[1].revents & POLLIN)) return;
    if (N > 0 && (Fds[0].revents & POLLIN)) {
      const ssize_t R = read(FPair.Master(), Buffer, sizeof Buffer);
      if (R > 0) {
        FIn.insert(FIn.end(), Buffer, Buffer + R);
        TakeRequests();
      } else if (R == 0 || (errno != EAGAIN && errno != EINTR)) {
        return;
      }
    } else if (N > 0 && (Fds[0].revents & (POLLHUP | POLLERR))) {
      // Nobody holds the line: nothing to answer until the port opens it.
      if (FOut.empty()) poll(&Fds[1], 1, 5);
    }
    if (!Flush()) return;
  }
}

// The length rules a slave uses (a status request is four bytes, a multiple
// write nine and its data, anything else eight); the stack only reads, so
// anything else is recorded as a request that is not valid.
void TLinePeer::TakeRequests() {
  for (;;) {
    if (FIn.size() < 2) return;
    std::size_t Total = 8;
    if (FIn[1] == 7) {
      Total = 4;
    } else if (FIn[1] == 15 || FIn[1] == 16) {
      if (FIn.size() < 7) return;
      Total = 9 + FIn[6];
    }
    if (FIn.size() < Total) return;
    const TFrame Request(FIn.begin(), FIn.begin() + static_cast<std::ptrdiff_t>(Total));
    FIn.erase(FIn.begin(), FIn.begin() + static_cast<std::ptrdiff_t>(Total));
    Answer(Request);
  }
}

TLinePeer::TFrame TLinePeer::AnswerFrame(std::uint8_t Station, std::uint8_t Function, std::uint16_t Count,
                                         const std::vector<std::uint16_t>& Values) const {
  TFrame A{Station, Function};
  if (IsBitRead(Function)) {
    const std::size_t Bytes = (Count + 7u) / 8u;
    A.push_back(static_cast<std::uint8_t>(Bytes));
    for (std::size_t B = 0; B < Bytes; ++B) {
      std::uint8_t Byte = 0;
      for (std::size_t k = 0; k < 8; ++k) {
        const std::size_t I = 8 * B + k;
        // Bits past the count carry whatever: the master must not look at them.
        const bool Set = I < Values.size() ? Values[I] != 0 : ((Station ^ Function ^ I) & 1) != 0;
        if (Set) Byte = static_cast<std::uint8_t>(Byte | (1u << k));
      }
      A.push_back(Byte);
    }
  } else {
    A.push_back(static_cast<std::uint8_t>(2 * Count));
    for (std::uint16_t V : Values) {
      A.push_back(static_cast<std::uint8_t>(V >> 8));
      A.push_back(static_cast<std::uint8_t>(V & 0xFF));
    }
  }
  return WithWireCRC(A);
}

void TLinePeer::Answer(const TFrame& Req) {
  TRecord R;
  R.ReadAt = TClock::now();
  R.Station = Req[0];
  R.Function = Req[1];
  if (Req.size() == 8) {
    R.Address = static_cast<std::uint16_t>(Req[2] * 256 + Req[3]);
    R.Count = static_cast<std::uint16_t>(Req[4] * 256 + Req[5]);
  }
  R.Valid =
      Req.size() == 8 && R.Function >= 1 && R.Function <= 4 && R.Count >= 1 && testsupport::WireCRCGood(Req);
  std::size_t Seq = 0;
  {
    std::lock_guard<std::mutex> Guard(FLock);
    Seq = FRecords.size() + 1;
  }
  const int T = FTimeout;
  // A held answer goes out first; this request's own answer follows it
  // within the port's time-out, so a master that waits that long for the
  // line to fall quiet sees both.
  const bool AfterHeld = FHeld.has_value();
  if (AfterHeld) {
    Send(*FHeld, std::chrono::milliseconds(0), FHeldSeq, FHeldSeq);
    FHeld.reset();
  }
  // An overdue answer still to go out goes now, into this request's window,
  // as it would when the master did not wait for it; and the device, busy
  // with it, ignores this request.
  const bool AfterOverdue = FOverdueSeq != 0 || FIgnoreNext;
  if (FOverdueSeq != 0) {
    SendNow(FOverdueSeq);
    FOverdueSeq = 0;
  }
  FIgnoreNext = false;
  if (!R.Valid) {
    std::lock_guard<std::mutex> Guard(FLock);
    FRecords.push_back(R);
    FHandledChanged.notify_all();
    return;
  }
  // Good answers are drawn more often than any one fault.
  R.Kind = AfterOverdue ? akSilent : akGood;
  if (!AfterHeld && !AfterOverdue) {
    const int Draw = Random(0, KindCount + 6);
    if (Draw < KindCount) R.Kind = static_cast<TKind>(Draw);
  }
  const int Max = IsBitRead(R.Function) ? 1 : 0xFFFF;
  for (std::uint16_t k = 0; k < R.Count; ++k) R.Values.push_back(static_cast<std::uint16_t>(Random(0, Max)));
  const TFrame Good = AnswerFrame(R.Station, R.Function, R.Count, R.Values);
  R.Correct = true;
  R.Frame = Good;
  const auto Soon = RandomMs(0, T / 4);
  auto Noise = [this](int Low, int High) {
    TFrame N(static_cast<std::size_t>(Random(Low, High)));
    for (auto& B : N) B = static_cast<std::uint8_t>(Random(0, 255));
    return N;
  };
  switch (R.Kind) {
    case akGood:
      Send(Good, AfterHeld ? RandomMs(0, T / 2) : Soon, Seq, Seq);
      break;
    case akSilent:
      R.Correct = false;
      break;
    case akNoise:
    case akCut:
    case akFlipped:
    case akBadCRC: {
      R.Correct = false;
      TFrame A = Good;
      if (R.Kind == akNoise) A = Noise(1, 40);
      if (R.Kind == akCut) A.resize(static_cast<std::size_t>(Random(1, static_cast<int>(A.size()) - 1)));
      // One byte changed: the CRC catches any such change.
      if (R.Kind == akFlipped)
        A[static_cast<std::size_t>(Random(0, static_cast<int>(A.size()) - 1))] ^=
            static_cast<std::uint8_t>(Random(1, 255));
      if (R.Kind == akBadCRC)
        A[A.size() - 1 - static_cast<std::size_t>(Random(0, 1))] ^= static_cast<std::uint8_t>(Random(1, 255));
      Send(A, Soon);
      break;
    }
    // Well-formed, but not the answer to this request.
    case akOtherStation:
    case akOtherFunction: {
      R.Correct = false;
      std::uint8_t Station = R.Station, Function = R.Function;
      if (R.Kind == akOtherStation) {
        Station = static_cast<std::uint8_t>(Random(0, 255));
        if (Station == R.Station || Station == FReserved)
          Station = static_cast<std::uint8_t>(R.Station == 247 ? 1 : 247);
      } else {
        Function = static_cast<std::uint8_t>(Random(1, 3));
        if (Function >= R.Function) ++Function;
      }
      R.Values.assign(R.Count, 0);
      for (auto& X : R.Values) X = static_cast<std::uint16_t>(Random(0, IsBitRead(Function) ? 1 : 0xFFFF));
      R.Frame = AnswerFrame(Station, Function, R.Count, R.Values);
      Send(R.Frame, Soon, Seq, Seq);
      break;
    }
    case akException:
      R.Correct = false;
      Send(WithWireCRC({R.Station, static_cast<std::uint8_t>(R.Function | 0x80),
                        static_cast<std::uint8_t>(Random(0, 11))}),
           Soon);
      break;
    case akPieces:
      SendPieces(Good, Seq, Soon);
      break;
    case akTrailing:
      Send(Good, Soon, Seq, Seq);
      Send(Noise(1, 8), RandomMs(0, T / 4));
      break;
    case akLate:
      FHeld = Good;
      FHeldSeq = Seq;
      break;
    case akOverdue:
      Send(Good, RandomMs(FOverdue.GiveUpMs, FOverdue.GiveUpMs + FOverdue.AnswerWaitMs / 2), Seq, Seq);
      FOverdueSeq = Seq;
      break;
    case akVeryLate:
      // Later than the master's time-out and any wait after it, up to three
      // time-outs more; it goes out when its time comes, whatever follows.
      Send(Good,
           RandomMs(FOverdue.GiveUpMs + FOverdue.AnswerWaitMs,
                    FOverdue.GiveUpMs + FOverdue.AnswerWaitMs + 3 * T),
           Seq, Seq);
      FIgnoreNext = true;
      break;
    case KindCount:
      break;
  }
  std::lock_guard<std::mutex> Guard(FLock);
  ++FKinds[R.Kind];
  FRecords.push_back(R);
  FHandledChanged.notify_all();
}

void TLinePeer::SendPieces(const TFrame& Answer, std::size_t Seq, std::chrono::milliseconds Delay) {
  std::vector<std::size_t> Cuts{0, Answer.size()};
  const int Pieces = Random(2, std::min<int>(4, static_cast<int>(Answer.size())));
  while (static_cast<int>(Cuts.size()) < Pieces + 1) {
    const auto At = static_cast<std::size_t>(Random(1, static_cast<int>(Answer.size()) - 1));
    if (std::find(Cuts.begin(), Cuts.end(), At) == Cuts.end()) Cuts.push_back(At);
  }
  std::sort(Cuts.begin(), Cuts.end());
  for (std::size_t P = 0; P + 1 < Cuts.size(); ++P) {
    const auto Begin = Answer.begin() + static_cast<std::ptrdiff_t>(Cuts[P]);
    const auto End = Answer.begin() + static_cast<std::ptrdiff_t>(Cuts[P + 1]);
    // Pauses up to one and a half time-outs: some the port waits out, some not.
    Send(TFrame(Begin, End), P == 0 ? Delay : RandomMs(0, 3 * FTimeout / 2), P == 0 ? Seq : 0,
         P + 2 == Cuts.size() ? Seq : 0);
  }
}

void TLinePeer::Send(TFrame Bytes, std::chrono::milliseconds Delay, std::size_t Begins, std::size_t Ends) {
  const auto Now = TClock::now();
  const auto Due = std::max(Now, FLastDue) + Delay;
  FLastDue = Due;
  FOut.push_back({Due, std::move(Bytes), Begins, Ends});
}

void TLinePeer::SendNow(std::size_t Seq) {
  const auto End = std::find_if(FOut.begin(), FOut.end(), [Seq](const TWrite& W) { return W.Ends == Seq; });
  if (End == FOut.end()) return;  // out already
  const auto Now = TClock::now();
  for (auto W = FOut.begin(); W != End + 1; ++W) W->Due = std::min(W->Due, Now);
}

// Writes what is due; false when the line is gone. Each write and its record
// happen under the lock, so that once the stack has read bytes, a reader of
// the records finds them recorded. A write begins before its first byte can
// be seen and ends after its last one can.
bool TLinePeer::Flush() {
  while (!FOut.empty() && FOut.front().Due <= TClock::now()) {
    TWrite& W = FOut.front();
    std::lock_guard<std::mutex> Guard(FLock);
    const auto Before = TClock::now();
    std::size_t Done = 0;
    while (Done < W.Bytes.size()) {
      const ssize_t N = write(FPair.Master(), W.Bytes.data() + Done, W.Bytes.size() - Done);
      if (N > 0) {
        Done += static_cast<std::size_t>(N);
        FWritten += N;
        continue;
      }
      if (N < 0 && (errno == EINTR || errno == EAGAIN)) {
        pollfd Out{FPair.Master(), POLLOUT, 0};
        poll(&Out, 1, 10);
        continue;
      }
      return false;
    }
    const auto After = TClock::now();
    // The answer's first byte is seen no later than After, its last one no
    // earlier than Before.
    if (FFollowed != 0) {
      FRecords[FFollowed - 1].NextAt = After;
      FHandledChanged.notify_all();
    }
    FFollowed = W.Ends;
    if (W.Begins != 0) FRecords[W.Begins - 1].FirstAt = After;
    if (W.Ends != 0) {
      FRecords[W.Ends - 1].LastAt = Before;
      FRecords[W.Ends - 1].Sent = true;
    }
    FOut.pop_front();
  }
  return true;
}
