// The stack on a real pseudo-terminal whose far end answers each request in a
// way drawn at random (tests/stress/LinePeer.h). Reads tags synchronously for
// the given time, while the driver's scan reads tags of another station, and
// checks every read: it ends in bounded time; when it reports success, the
// tag holds exactly the values the device sent in its answer to that very
// request; a failed read leaves the value alone; the tag's counters add up to
// its reads. A scanned tag's good value is one the device sent for its
// addresses. Any broken check ends the run with exit code 1.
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

// The port's time-out, by the seed: short, so that a run makes many attempts.
int TimeoutMs = 60;
// Half the runs pause between request and answer, as the program does.
int WriteReadDelayMs = 0;
constexpr std::uint32_t ReadRetries = 3;

// The least time from a read's start to the port giving up on its answer
// when nothing comes: the pause, then every try at the first three bytes.
int GiveUpMs() { return WriteReadDelayMs + static_cast<int>(ReadRetries) * (2 * 3 + TimeoutMs / 4); }
// The time within which an answer begins: a read of one byte, every try.
int AnswerWaitMs() { return static_cast<int>(ReadRetries) * (2 + TimeoutMs / 4); }
// The station the scan reads; no other request's frame claims it.
constexpr std::uint8_t ScanStation = 2;

struct TFuzzTag {
  const char* Name = "";
  std::unique_ptr<TPLCTagNumber> Tag;
  std::uint64_t Reads = 0;
  std::uint64_t Good = 0;
  // A scanned tag: the last good value checked.
  TValues Checked;
};

// What one synchronous read made of its request.
struct TRead {
  std::size_t Tag = 0;
  bool Ok = false;
  TValues Values;
  TProtocolIOResult Result = ioNone;
  // It took the answer to an earlier request, in a way no master could have
  // told apart (see Explain).
  bool Misled = false;
  // The number of its request on the line, once the peer has read it.
  std::size_t Seq = 0;
  // When it began: before its request went on the line.
  TClock::time_point Start{};
};

// The requests on the line that the scan made (or the driver's own proofs
// that the line is in step, which go to the scan's station), not a read.
constexpr std::size_t ScanRequest = static_cast<std::size_t>(-1);
// A read that put no request on the line.
constexpr std::size_t NoRequest = static_cast<std::size_t>(-2);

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

// The longest a read may take: the wait for a late answer to an earlier
// request, the write, the first bytes and the rest, each with every retry the
// port makes, and the two waits for a quiet line, twice; then room for a
// sanitizer build on a loaded machine. It catches hangs, not speed.
std::chrono::milliseconds ReadBound() {
  const int T = TimeoutMs;
  const int Late = AnswerWaitMs() + T;
  const int Write = 2 * 8 + T / 4 + T / 4;  // and the pause before the read
  const int First = static_cast<int>(ReadRetries) * (2 * 3 + T / 4);
  const int Rest = static_cast<int>(ReadRetries) * (2 * 255 + T / 4);
  const int Quiet = T + AnswerWaitMs() + T;
  // A read may wait for one exchange of the scan first.
  return std::chrono::milliseconds(8 * (Late + Write + First + Rest + Quiet) + 3000);
}

class TFuzz {
 public:
  TFuzz(std::uint64_t Seed, TLinePeer& Peer)
      : FSeed(Seed), FPeer(Peer), FRandom(Seed ^ 0x9E3779B97F4A7C15ull) {}

  void Run(std::chrono::seconds Duration);

 private:
  void ReadOnce(TFuzzTag& T);
  void CheckGood(std::size_t Read, const TFuzzTag& T, const TValues& Got);
  // Numbers the requests the peer has read: the reads' in their order, the
  // scan's by their station.
  void Resolve();
  // The read that made request Seq, or null for the scan's.
  const TRead* ReadOf(std::size_t Seq) const;
  void CheckScanned();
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
  std::vector<TFuzzTag> FScanned;
  std::vector<TRead> FReads;
  // By request number - 1: the index of its read, or ScanRequest.
  std::vector<std::size_t> FLine;
  std::size_t FNextRead = 0;
  std::uint64_t FScannedValues = 0;
  std::uint64_t FMisled = 0;
  std::array<std::uint64_t, ioPartialOk + 1> FResults{};
  std::chrono::milliseconds FLongest{0};
};

void TFuzz::Run(std::chrono::seconds Duration) {
  FPort.SetCOMPort(FPeer.GetPortName());
  FPort.SetBaudRate(br9600);
  FPort.SetTimeout(TimeoutMs);
  FPort.SetWriteReadDelay(WriteReadDelayMs);
  FPort.SetReadRetries(ReadRetries);
  // Half the runs purge the line after a time-out, half leave it to the driver.
  FPort.SetClearBuffersOnCommErrors((FSeed & 1) != 0);
  FPort.SetActive(true);
  if (!FPort.GetActive()) Fail(FSeed, 0, "the port does not open: " + FPort.GetLastOSErrorMessage());
  FDriver.SetCommunicationPort(&FPort);

  // Holding and input registers, coils and inputs, of one and several
  // protocol words, at neighbouring addresses and at two stations.
  auto Add = [this](std::vector<TFuzzTag>& To, const char* Name, const testsupport::TTagSetup& Setup) {
    To.emplace_back();
    To.back().Name = Name;
    To.back().Tag = testsupport::MakeTag(&FDriver, Setup);
  };
  Add(FTags, "HR0", {.Address = 0});
  Add(FTags, "HR1", {.Address = 1});
  Add(FTags, "HR40 dword", {.Address = 40, .Type = pttDWord});
  Add(FTags, "HR100 double", {.Address = 100, .Type = pttDouble});
  Add(FTags, "IR30", {.Address = 30, .ReadFunction = 4});
  Add(FTags, "C0", {.Address = 0, .ReadFunction = 1});
  Add(FTags, "C8 byte", {.Address = 8, .ReadFunction = 1, .Type = pttByte});
  Add(FTags, "DI3", {.Address = 3, .ReadFunction = 2});
  Add(FTags, "S1 HR0", {.Station = 1, .Address = 0});
  // The scan reads when a block falls due, so that most reads follow reads:
  // one block of registers with a hole, one of a coil.
  FDriver.SetReadSomethingAlways(false);
  const int Every = 4 * TimeoutMs;
  Add(FScanned, "S2 HR200 dword",
      {.Station = ScanStation, .Address = 200, .Type = pttDWord, .AutoRead = true, .UpdateTime = Every});
  Add(FScanned, "S2 HR210", {.Station = ScanStation, .Address = 210, .AutoRead = true, .UpdateTime = Every});
  Add(FScanned, "S2 C300",
      {.Station = ScanStation, .Address = 300, .ReadFunction = 1, .AutoRead = true, .UpdateTime = Every});

  const auto End = TClock::now() + Duration;
  while (TClock::now() < End) {
    ReadOnce(FTags[std::uniform_int_distribution<std::size_t>(0, FTags.size() - 1)(FRandom)]);
    platform::CheckSynchronize(0);
    CheckScanned();
  }
  // The scan stops, so that the line's figures hold still.
  for (TFuzzTag& T : FScanned) T.Tag->SetAutoRead(false);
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
      "line fuzz: seed %llu, %lld s, port time-out %d ms: attempts %zu, good %llu, errors %llu (by "
      "result:%s), "
      "late answers taken unknowably %llu, longest read %lld ms; scan: requests %zu, good values %llu; "
      "answers: %s\n",
      static_cast<unsigned long long>(FSeed), static_cast<long long>(Duration.count()), TimeoutMs,
      FReads.size(), static_cast<unsigned long long>(Good),
      static_cast<unsigned long long>(FReads.size() - Good), Errors.c_str(),
      static_cast<unsigned long long>(FMisled), static_cast<long long>(FLongest.count()),
      FLine.size() - FReads.size(), static_cast<unsigned long long>(FScannedValues), Answers.c_str());
}

void TFuzz::ReadOnce(TFuzzTag& T) {
  const TValues Before = RawValues(*T.Tag);
  const std::uint32_t OkBefore = T.Tag->GetCommReadsOK();
  const auto Start = TClock::now();
  T.Tag->Read();
  const auto Took = std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - Start);
  FReads.push_back({static_cast<std::size_t>(&T - FTags.data()), false, {}, ioNone, false, 0, Start});
  const std::size_t Seq = FReads.size();
  FLongest = std::max(FLongest, Took);
  if (Took > ReadBound())
    Fail(FSeed, Seq,
         std::string(T.Name) + ": the read took " + std::to_string(Took.count()) + " ms, over its bound of " +
             std::to_string(ReadBound().count()) + " ms");

  const TProtocolIOResult Result = T.Tag->GetLastSyncReadStatus();
  FReads.back().Result = Result;
  // Whether the read put its request on the line: not when the line could
  // not be proven in step first. Every request is a read of 8 bytes, and the
  // peer has read all that went out by now.
  FPeer.WaitHandled(static_cast<std::size_t>(FPort.GetTXBytes() / 8), 10000);
  Resolve();
  if (FNextRead + 1 == FReads.size()) {
    if (Result == ioOk) Fail(FSeed, Seq, std::string(T.Name) + ": read reported good, but sent no request");
    FReads.back().Seq = NoRequest;
    ++FNextRead;
  }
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

void TFuzz::CheckGood(std::size_t Read, const TFuzzTag& T, const TValues& Got) {
  // The device answered, so it has read the request.
  while (FReads[Read - 1].Seq == 0) {
    if (!FPeer.WaitHandled(FLine.size() + 1, 10000))
      Fail(FSeed, Read, std::string(T.Name) + ": read reported good, but the device never got its request");
    Resolve();
  }
  const std::size_t Seq = FReads[Read - 1].Seq;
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

void TFuzz::Resolve() {
  for (std::size_t Have = FPeer.Handled(); FLine.size() < Have;) {
    if (FPeer.Record(FLine.size() + 1).Station == ScanStation) {
      FLine.push_back(ScanRequest);
      continue;
    }
    if (FNextRead >= FReads.size()) Fail(FSeed, FLine.size() + 1, "a request on the line that no read made");
    FReads[FNextRead].Seq = FLine.size() + 1;
    FLine.push_back(FNextRead++);
  }
}

const TRead* TFuzz::ReadOf(std::size_t Seq) const {
  return Seq >= 1 && Seq <= FLine.size() && FLine[Seq - 1] != ScanRequest ? &FReads[FLine[Seq - 1]] : nullptr;
}

// A scanned tag's good value is what the device answered, at some time, to a
// read of a block that holds the tag's addresses.
void TFuzz::CheckScanned() {
  for (TFuzzTag& T : FScanned) {
    if (T.Tag->GetLastASyncReadStatus() != ioOk) continue;
    const TValues Got = RawValues(*T.Tag);
    if (Got == T.Checked) continue;
    T.Checked = Got;
    ++FScannedValues;
    const std::uint32_t Address = T.Tag->GetMemAddress();
    bool Sent = false;
    for (std::size_t K = FPeer.Handled(); K >= 1 && !Sent; --K) {
      const TLinePeer::TRecord R = FPeer.Record(K);
      if (!R.Answered() || R.Station != ScanStation || R.Function != T.Tag->GetMemReadFunction() ||
          Address < R.Address || Address + Got.size() > static_cast<std::size_t>(R.Address) + R.Count)
        continue;
      const auto From = R.Values.begin() + (Address - R.Address);
      Sent = std::equal(Got.begin(), Got.end(), From);
    }
    if (!Sent)
      Fail(FSeed, FPeer.Handled(),
           std::string(T.Name) + ": scanned value " + Text(Got) +
               " is none the device sent for its addresses");
  }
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
  // frame is a fault; when nothing does, no master could have known. (A
  // little less than the port's wait, for the clocks' granularity.)
  const auto Quiet = std::chrono::milliseconds(static_cast<int>(ReadRetries) * (2 + TimeoutMs / 4) - 2);
  for (std::size_t K = Seq - 1; K >= 1; --K) {
    const TLinePeer::TRecord Earlier = FPeer.Record(K);
    if (!Earlier.Sent || Earlier.Frame.size() != AnswerLength(Own) || Earlier.Frame[0] != Own.Station ||
        Earlier.Frame[1] != Own.Function || Decode(Earlier.Frame, Own.Function, Own.Count) != Got)
      continue;
    // Taken already by its own read: the line does not hold it twice.
    const TRead* Its = ReadOf(K);
    if (Earlier.Correct && Its != nullptr && Its->Ok && Its->Values == Earlier.Values && !Its->Misled)
      return false;
    // The late answer to a read that timed out, taken by the very next
    // request, which went on the line while that answer could still begin:
    // after a time-out a master waits that long before its next request.
    if (Earlier.Kind == TLinePeer::akOverdue && K + 1 == Seq && Its != nullptr && !Its->Ok &&
        Own.ReadAt < Its->Start + std::chrono::milliseconds(GiveUpMs() + AnswerWaitMs()))
      return false;
    // However late an answer comes, the driver has proven the line in step
    // since the request it belongs to: no wait, however long, could tell.
    if (Earlier.Kind == TLinePeer::akVeryLate) return false;
    // After a read that took its own answer, nothing earlier is left on the
    // line. After one that the line let down, a master knows an answer may be
    // on its way: then bytes following the frame within the wait give it
    // away. How the scan's exchanges ended is not known here.
    const TRead* Last = ReadOf(Seq - 1);
    if (Last != nullptr && Last->Ok && !Last->Misled) return false;
    const TProtocolIOResult LastResult = Last != nullptr ? Last->Result : ioOk;
    const bool Warned = LastResult == ioCommError || LastResult == ioTimeOut || LastResult == ioEmptyPacket ||
                        LastResult == ioDriverError;
    // What follows may still be on its way.
    const TLinePeer::TRecord After = FPeer.RecordAfter(K, Earlier.LastAt + Quiet);
    const bool Followed = After.NextAt != TLinePeer::TRecord().NextAt && After.NextAt <= After.LastAt + Quiet;
    if (Warned && Followed) return false;
    FReads[FLine[Seq - 1]].Misled = true;
    ++FMisled;
    return true;
  }
  return false;
}

void TFuzz::Trace(std::size_t Seq) const {
  for (std::size_t K = Seq > 12 ? Seq - 12 : 1; K <= Seq; ++K) {
    const TLinePeer::TRecord R = FPeer.Record(K);
    const TRead* Read = ReadOf(K);
    std::fprintf(stderr, "  request %zu: %s, function %d, address %d, count %d; answer %s%s%s; read %s %s\n",
                 K, Read != nullptr ? FTags[Read->Tag].Name : "scan", R.Function, R.Address, R.Count,
                 TLinePeer::KindName(R.Kind), R.Sent ? (R.Correct ? " " : " foreign ") : "",
                 R.Sent ? Text(R.Values).c_str() : "",
                 Read == nullptr ? "-"
                 : Read->Ok      ? "good"
                                 : "failed",
                 Read != nullptr && Read->Ok ? Text(Read->Values).c_str() : "");
  }
}

// Every read sent exactly one request, the one its tag stands for; the scan
// sent only valid ones. The port counted the bytes of those requests as sent,
// and no more bytes as received than the device sent.
void TFuzz::CheckRequests() {
  while (FNextRead < FReads.size()) {
    if (!FPeer.WaitHandled(FLine.size() + 1, 10000))
      Fail(FSeed, FLine.size() + 1, "the device got fewer requests than there were reads");
    Resolve();
  }
  // Every request is a read of 8 bytes.
  const std::int64_t Sent = FPort.GetTXBytes();
  FPeer.WaitHandled(static_cast<std::size_t>(Sent / 8), 10000);
  Resolve();
  if (Sent != 8 * static_cast<std::int64_t>(FLine.size()))
    Fail(FSeed, FLine.size(),
         "the port counted " + std::to_string(Sent) + " bytes sent for " + std::to_string(FLine.size()) +
             " requests of 8 bytes");
  if (FPort.GetRXBytes() > FPeer.WrittenBytes())
    Fail(FSeed, FLine.size(),
         "the port counted " + std::to_string(FPort.GetRXBytes()) + " bytes received of the " +
             std::to_string(FPeer.WrittenBytes()) + " the device sent");
  for (std::size_t Seq = 1; Seq <= FLine.size(); ++Seq) {
    const TLinePeer::TRecord R = FPeer.Record(Seq);
    const TRead* Read = ReadOf(Seq);
    if (Read == nullptr) {
      if (!R.Valid) Fail(FSeed, Seq, "the scan put a request on the line that is not a valid read");
      continue;
    }
    const TFuzzTag& T = FTags[Read->Tag];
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
  TimeoutMs = 40 + 20 * static_cast<int>(Seed / 2 % 4);
  WriteReadDelayMs = (Seed / 8) % 2 != 0 ? TimeoutMs / 4 : 0;
  TLinePeer Peer(Seed, TimeoutMs, ScanStation, {GiveUpMs(), AnswerWaitMs()});
  {
    TFuzz Fuzz(Seed, Peer);
    Fuzz.Run(std::chrono::seconds(Seconds));
  }
  return 0;
}
