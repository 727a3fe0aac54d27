// The stack on a real pseudo-terminal whose far end answers each request in a
// way drawn at random (tests/stress/LinePeer.h). Reads tags synchronously for
// the given time and checks every read: it ends in bounded time; when it
// reports success, the tag holds exactly the values the device sent in its
// answer to that very request; a failed read leaves the value alone; the
// tag's counters add up to its reads. Any broken check ends the run with
// exit code 1.
//
//   tarnvik-line-fuzz SECONDS [SEED]

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "commport/SerialPortDriver.h"
#include "modbus/ModBusRTUDriver.h"
#include "platform/MainThread.h"
#include "tags/PLCTagNumber.h"
#include "tests/common/TagSetup.h"
#include "tests/stress/LinePeer.h"

namespace {

using TClock = std::chrono::steady_clock;
using TValues = std::vector<std::uint16_t>;

// The port's time-out: short, so that a run makes many attempts.
constexpr int TimeoutMs = 60;
constexpr std::uint32_t ReadRetries = 3;

struct TFuzzTag {
  const char* Name;
  testsupport::TTagSetup Setup;
  std::unique_ptr<TPLCTagNumber> Tag;
  std::uint64_t Reads = 0;
  std::uint64_t Good = 0;
};

// What one read made of its request, by the request's number.
struct TRead {
  std::size_t Tag = 0;
  bool Ok = false;
  TValues Values;
  TProtocolIOResult Result = ioNone;
  // It took the answer to an earlier request, in a way no master could have
  // told apart (see Explain).
  bool Misled = false;
};

std::string Text(const TValues& V) {
  std::string S = "[";
  for (std::size_t I = 0; I < V.size(); ++I) S += (I ? " " : "") + std::to_string(V[I]);
  return S + "]";
}

TValues RawValues(const TPLCTagNumber& Tag) {
  TValues V;
  for (double D : Tag.GetRawProtocolValues()) V.push_back(static_cast<std::uint16_t>(D));
  return V;
}

// The length of the normal answer to a read.
std::size_t AnswerLength(const TLinePeer::TRecord& R) {
  return 5u + (R.Function <= 2 ? (R.Count + 7u) / 8u : 2u * R.Count);
}

[[noreturn]] void Fail(std::uint64_t Seed, std::size_t Seq, const std::string& What) {
  std::fprintf(stderr, "line fuzz: FAILED (seed %llu, request %zu): %s\n",
               static_cast<unsigned long long>(Seed), Seq, What.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

// The longest a read may take: the write, the first bytes and the rest, each
// with every retry the port makes, and the two waits for a quiet line; then
// room for a sanitizer build on a loaded machine. It catches hangs, not speed.
std::chrono::milliseconds ReadBound() {
  const int T = TimeoutMs;
  const int Write = 2 * 8 + T / 4;
  const int First = static_cast<int>(ReadRetries) * (2 * 3 + T / 4);
  const int Rest = static_cast<int>(ReadRetries) * (2 * 255 + T / 4);
  const int Quiet = T + static_cast<int>(ReadRetries) * (2 + T / 4) + T;
  return std::chrono::milliseconds(4 * (Write + First + Rest + Quiet) + 3000);
}

class TFuzz {
 public:
  TFuzz(std::uint64_t Seed, TLinePeer& Peer)
      : FSeed(Seed), FPeer(Peer), FRandom(Seed ^ 0x9E3779B97F4A7C15ull) {}

  void Run(std::chrono::seconds Duration);

 private:
  void ReadOnce(TFuzzTag& T);
  void CheckGood(std::size_t Seq, const TFuzzTag& T, const TValues& Got);
  // Whether Got, which is not the answer to request Seq, is a frame sent
  // earlier that reads as an answer to Seq, taken when no master could have
  // told (counted as misled).
  bool Explain(std::size_t Seq, const TLinePeer::TRecord& Own, const TValues& Got);
  void CheckRequests();
  // The requests before Seq, for the report of a failure.
  void Trace(std::size_t Seq) const;

  const std::uint64_t FSeed;
  TLinePeer& FPeer;
  std::mt19937_64 FRandom;
  TSerialPortDriver FPort{nullptr};
  TModBusRTUDriver FDriver{nullptr};
  std::vector<TFuzzTag> FTags;
  std::vector<TRead> FReads;  // index: request number - 1
  std::uint64_t FMisled = 0;
  std::array<std::uint64_t, ioPartialOk + 1> FResults{};
  std::chrono::milliseconds FLongest{0};
};

void TFuzz::Run(std::chrono::seconds Duration) {
  FPort.SetCOMPort(FPeer.GetPortName());
  FPort.SetBaudRate(br9600);
  FPort.SetTimeout(TimeoutMs);
  FPort.SetWriteReadDelay(0);
  FPort.SetReadRetries(ReadRetries);
  // Half the runs purge the line after a time-out, half leave it to the driver.
  FPort.SetClearBuffersOnCommErrors((FSeed & 1) != 0);
  FPort.SetActive(true);
  if (!FPort.GetActive()) Fail(FSeed, 0, "the port does not open: " + FPort.GetLastOSErrorMessage());
  FDriver.SetCommunicationPort(&FPort);

  // Holding and input registers, coils and inputs, of one and several
  // protocol words, at neighbouring addresses and at two stations.
  FTags.push_back({"HR0", {.Address = 0}, nullptr});
  FTags.push_back({"HR1", {.Address = 1}, nullptr});
  FTags.push_back({"HR40 dword", {.Address = 40, .Type = pttDWord}, nullptr});
  FTags.push_back({"HR100 double", {.Address = 100, .Type = pttDouble}, nullptr});
  FTags.push_back({"IR30", {.Address = 30, .ReadFunction = 4}, nullptr});
  FTags.push_back({"C0", {.Address = 0, .ReadFunction = 1}, nullptr});
  FTags.push_back({"C8 byte", {.Address = 8, .ReadFunction = 1, .Type = pttByte}, nullptr});
  FTags.push_back({"DI3", {.Address = 3, .ReadFunction = 2}, nullptr});
  FTags.push_back({"S1 HR0", {.Station = 1, .Address = 0}, nullptr});
  for (TFuzzTag& T : FTags) T.Tag = testsupport::MakeTag(&FDriver, T.Setup);

  const auto End = TClock::now() + Duration;
  while (TClock::now() < End) {
    ReadOnce(FTags[std::uniform_int_distribution<std::size_t>(0, FTags.size() - 1)(FRandom)]);
    platform::CheckSynchronize(0);
  }
  CheckRequests();

  std::uint64_t Good = 0;
  for (const TRead& R : FReads) Good += R.Ok ? 1 : 0;
  const auto Kinds = FPeer.KindCounts();
  std::string Answers;
  for (int K = 0; K < TLinePeer::KindCount; ++K)
    Answers += std::string(K ? ", " : "") + TLinePeer::KindName(static_cast<TLinePeer::TKind>(K)) + " " +
               std::to_string(Kinds[static_cast<std::size_t>(K)]);
  static const char* const Names[] = {"none",    "driver", "comm",   "ok",      "time-out",  "function",
                                      "address", "value",  "device", "tag",     "no-driver", "request",
                                      "station", "object", "memory", "unknown", "empty",     "partial"};
  std::string Errors;
  for (std::size_t R = 0; R < FResults.size(); ++R)
    if (R != ioOk && FResults[R] != 0)
      Errors += std::string(" ") + Names[R] + " " + std::to_string(FResults[R]);
  std::printf(
      "line fuzz: seed %llu, %lld s: attempts %zu, good %llu, errors %llu (by result:%s), late answers taken "
      "unknowably %llu, longest read %lld ms; answers: %s\n",
      static_cast<unsigned long long>(FSeed), static_cast<long long>(Duration.count()), FReads.size(),
      static_cast<unsigned long long>(Good), static_cast<unsigned long long>(FReads.size() - Good),
      Errors.c_str(), static_cast<unsigned long long>(FMisled), static_cast<long long>(FLongest.count()),
      Answers.c_str());
}

void TFuzz::ReadOnce(TFuzzTag& T) {
  const TValues Before = RawValues(*T.Tag);
  const std::uint32_t OkBefore = T.Tag->GetCommReadsOK();
  const auto Start = TClock::now();
  T.Tag->Read();
  const auto Took = std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - Start);
  FReads.push_back({static_cast<std::size_t>(&T - FTags.data()), false, {}, ioNone, false});
  const std::size_t Seq = FReads.size();
  FLongest = std::max(FLongest, Took);
  if (Took > ReadBound())
    Fail(FSeed, Seq,
         std::string(T.Name) + ": the read took " + std::to_string(Took.count()) + " ms, over its bound of " +
             std::to_string(ReadBound().count()) + " ms");

  const TProtocolIOResult Result = T.Tag->GetLastSyncReadStatus();
  FReads.back().Result = Result;
  ++FResults[std::min<std::size_t>(Result, ioPartialOk)];
  const bool Ok = Result == ioOk;
  ++T.Reads;
  T.Good += Ok ? 1 : 0;
  if (T.Tag->GetCommReadsOK() + T.Tag->GetCommReadErrors() != T.Reads || T.Tag->GetCommReadsOK() != T.Good)
    Fail(FSeed, Seq,
         std::string(T.Name) + ": counters " + std::to_string(T.Tag->GetCommReadsOK()) + " good + " +
             std::to_string(T.Tag->GetCommReadErrors()) + " failed after " + std::to_string(T.Reads) +
             " reads of which " + std::to_string(T.Good) + " reported ioOk");
  if (Ok && T.Tag->GetCommReadsOK() != OkBefore + 1)
    Fail(FSeed, Seq, std::string(T.Name) + ": a good read was not counted as one");

  const TValues Got = RawValues(*T.Tag);
  if (!Ok) {
    if (Got != Before)
      Fail(FSeed, Seq,
           std::string(T.Name) + ": a failed read (result " + std::to_string(Result) +
               ") changed the value from " + Text(Before) + " to " + Text(Got));
    return;
  }
  FReads.back().Ok = true;
  FReads.back().Values = Got;
  CheckGood(Seq, T, Got);
}

void TFuzz::CheckGood(std::size_t Seq, const TFuzzTag& T, const TValues& Got) {
  // The device answered, so it has read the request.
  if (!FPeer.WaitHandled(Seq, 10000))
    Fail(FSeed, Seq, std::string(T.Name) + ": read reported good, but the device never got its request");
  const TLinePeer::TRecord Own = FPeer.Record(Seq);
  const std::string Request = std::string(T.Name) + " (station " + std::to_string(Own.Station) +
                              ", function " + std::to_string(Own.Function) + ", address " +
                              std::to_string(Own.Address) + ", count " + std::to_string(Own.Count) + ")";
  if (Own.Answered() && Own.Values == Got) return;
  if (Explain(Seq, Own, Got)) return;
  Trace(Seq);
  Fail(FSeed, Seq,
       Request + ": read reported good with " + Text(Got) + ", but the device " +
           (Own.Answered() ? "answered " + Text(Own.Values) : std::string("sent no correct answer")) + " (" +
           TLinePeer::KindName(Own.Kind) + ")");
}

// The items of Function, Count of them, that a master reads from the answer
// Frame: what it takes when it takes Frame for the answer to such a request.
TValues Decode(const std::vector<std::uint8_t>& Frame, std::uint8_t Function, std::uint16_t Count) {
  TValues V(Count, 0);
  const std::size_t Data = Frame.size() >= 5 ? Frame[2] : 0;
  for (std::size_t K = 0; K < Count; ++K) {
    if (Function <= 2 && K / 8 < Data) V[K] = (Frame[3 + K / 8] >> (K % 8)) & 1u;
    if (Function > 2 && 2 * K + 1 < Data)
      V[K] = static_cast<std::uint16_t>(Frame[3 + 2 * K] * 256 + Frame[4 + 2 * K]);
  }
  return V;
}

bool TFuzz::Explain(std::size_t Seq, const TLinePeer::TRecord& Own, const TValues& Got) {
  // An answer carries no address and, for bits, no count: a late answer to
  // an earlier request of the same station, function and length, or a
  // well-formed answer of another request, reads as an answer to this one.
  // A master can tell only by waiting, once the line has let it down, for the
  // line to stay quiet after the frame for as long as the port waits for an
  // answer to begin: when anything follows within that time, taking the
  // frame is a fault; when nothing does, no master could have known.
  const auto Quiet = std::chrono::milliseconds(static_cast<int>(ReadRetries) * (2 + TimeoutMs / 4) - 2);
  for (std::size_t K = Seq - 1; K >= 1; --K) {
    const TLinePeer::TRecord Earlier = FPeer.Record(K);
    if (!Earlier.Sent || Earlier.Frame.size() != AnswerLength(Own) || Earlier.Frame[0] != Own.Station ||
        Earlier.Frame[1] != Own.Function || Decode(Earlier.Frame, Own.Function, Own.Count) != Got)
      continue;
    const TRead& Its = FReads[K - 1];
    // Taken already by its own read: the line does not hold it twice.
    if (Earlier.Correct && Its.Ok && Its.Values == Earlier.Values && !Its.Misled) return false;
    // After a read that the line let down, a master knows an answer may be
    // on its way: then bytes following the frame within the wait give it away.
    // After a read that took its own answer, nothing earlier is left on the line.
    if (Seq >= 2 && FReads[Seq - 2].Ok && !FReads[Seq - 2].Misled) return false;
    const TProtocolIOResult Last = Seq >= 2 ? FReads[Seq - 2].Result : ioOk;
    const bool Warned =
        Last == ioCommError || Last == ioTimeOut || Last == ioEmptyPacket || Last == ioDriverError;
    // What follows may still be on its way.
    const TLinePeer::TRecord After = FPeer.RecordAfter(K, Earlier.LastAt + Quiet);
    const bool Followed = After.NextAt != TLinePeer::TRecord().NextAt && After.NextAt <= After.LastAt + Quiet;
    if (Warned && Followed) return false;
    if (std::getenv("LINE_FUZZ_VERBOSE") != nullptr) {
      std::fprintf(
          stderr, "request %zu took the answer of %zu (warned %d, next after %lld ms)\n", Seq, K, Warned,
          After.NextAt == TLinePeer::TRecord().NextAt
              ? -1LL
              : static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(After.NextAt - After.LastAt)
                        .count()));
      Trace(Seq);
    }
    FReads[Seq - 1].Misled = true;
    ++FMisled;
    return true;
  }
  return false;
}

void TFuzz::Trace(std::size_t Seq) const {
  for (std::size_t K = Seq > 12 ? Seq - 12 : 1; K <= Seq; ++K) {
    const TLinePeer::TRecord R = FPeer.Record(K);
    const TRead& Read = FReads[K - 1];
    std::fprintf(stderr, "  request %zu: %s, function %d, address %d, count %d; answer %s%s%s; read %s %s\n",
                 K, FTags[Read.Tag].Name, R.Function, R.Address, R.Count, TLinePeer::KindName(R.Kind),
                 R.Sent ? (R.Correct ? " " : " foreign ") : "", R.Sent ? Text(R.Values).c_str() : "",
                 Read.Ok ? "good" : "failed", Read.Ok ? Text(Read.Values).c_str() : "");
  }
}

// Every read sent exactly one request, the one its tag stands for.
void TFuzz::CheckRequests() {
  if (!FPeer.WaitHandled(FReads.size(), 10000))
    Fail(FSeed, FPeer.Handled(), "the device got fewer requests than there were reads");
  if (FPeer.Handled() != FReads.size())
    Fail(FSeed, FPeer.Handled(), "the device got more requests than there were reads");
  for (std::size_t Seq = 1; Seq <= FReads.size(); ++Seq) {
    const TFuzzTag& T = FTags[FReads[Seq - 1].Tag];
    const TLinePeer::TRecord R = FPeer.Record(Seq);
    if (!R.Valid || R.Station != T.Tag->GetPLCStation() || R.Function != T.Tag->GetMemReadFunction() ||
        R.Address != T.Tag->GetMemAddress() ||
        R.Count != static_cast<std::uint16_t>(T.Tag->GetTagSizeOnProtocol()))
      Fail(FSeed, Seq, std::string(T.Name) + ": the request on the line is not the tag's read");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s SECONDS [SEED]\n", argv[0]);
    return 2;
  }
  const long Seconds = std::strtol(argv[1], nullptr, 10);
  const std::uint64_t Seed = argc == 3 ? std::strtoull(argv[2], nullptr, 10) : std::random_device{}();
  if (Seconds < 1) {
    std::fprintf(stderr, "%s: SECONDS must be at least 1\n", argv[0]);
    return 2;
  }
  std::printf("line fuzz: seed %llu\n", static_cast<unsigned long long>(Seed));
  std::fflush(stdout);
  // The peer outlives the stack: the port closes before the line goes.
  TLinePeer Peer(Seed, TimeoutMs);
  {
    TFuzz Fuzz(Seed, Peer);
    Fuzz.Run(std::chrono::seconds(Seconds));
  }
  return 0;
}
