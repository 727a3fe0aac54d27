/*
 * Records the motion counter and the five lamps over time and puts the result into words. Record
 * polls as fast as the controller answers, through TWordsRead objects that are built once and run
 * again for each sample. The lamps are fetched in one request when OneSpan finds them close enough
 * together, otherwise one by one. TraceSummary then reports the recording and the measured motions
 * against their plan, while PlanOf turns program readings into that plan's form.
 */
#include "ctl/CtlTrace.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <system_error>

#include "app/device/IOFailure.h"
#include "app/model/MotionModel.h"
#include "platform/MainThread.h"
#include "protocol/ProtocolDriver.h"
#include "tags/PLCTagNumber.h"

namespace ctl {

// An empty result means the text is accepted. The number must use up the whole text, so "5s" is
// refused, and so is an empty text.
std::string SecondsProblem(const std::string& Text) {
  double V = 0;
  const char* End = Text.data() + Text.size();
  // from_chars reads a point whatever the locale, and no "inf" or "nan"
  // gets past the range.
  const std::from_chars_result R = std::from_chars(Text.data(), End, V);
  if (R.ec == std::errc() && R.ptr == End && V > 0 && V <= MaxTraceSeconds) return {};
  return "'" + Text + "' is not a time of more than 0 up to " + Fixed(MaxTraceSeconds, 0) + " s";
}

// Motions count from 1 and the array from 0. A value that was not read, including those after the
// reading that failed, counts as 0.
std::array<motion::TMotionValues, 4> PlanOf(const std::vector<TReading>& Program) {
  std::array<motion::TMotionValues, 4> Plan{};
  auto Value = [&Program](motion::TRow Row, int N) {
    const std::size_t I = motion::IndexOf(Row, N);
    return I < Program.size() && Program[I].Value ? *Program[I].Value : 0.0;
  };
  for (int N = 1; N <= motion::MotionCount; ++N)
    Plan[static_cast<std::size_t>(N - 1)] = {Value(motion::TRow::Move, N), Value(motion::TRow::Vel, N),
                                             Value(motion::TRow::Acc, N), Value(motion::TRow::Dcc, N),
                                             Value(motion::TRow::Time, N)};
  return Plan;
}

namespace {

using TClock = std::chrono::steady_clock;

// One synchronous request for a span of the controller's memory, answered
// with its protocol words: the tag's own request, widened.
class TWordsRead {
 public:
  // The words of Count items from Tag's address on.
  TWordsRead(TPLCTagNumber* Tag, std::int32_t Count) : FDriver(Tag->GetProtocolDriver()) {
    // The tag fills in its own address and function first; the size and offsets set afterwards
    // replace what it put there.
    Tag->FillTagRec(FRec, 0, 0);
    FRec.Size = Count;
    FRec.OffSet = 0;
    FRec.RealOffset = 0;
    FRec.CallBack = TTagCommandCallBack(this, &TWordsRead::Done);
  }
  // The callback in FRec points at this object, so a copy would have its answers delivered to the
  // original. Record holds its row of readers by pointer for the same reason.
  TWordsRead(const TWordsRead&) = delete;
  TWordsRead& operator=(const TWordsRead&) = delete;

  // The words, or empty with Result telling why not.
  const TArrayOfDouble& Run() {
    // The result is set before the request, so ioNullDriver stands if there is no driver to ask.
    // An answer with too few words counts as a failure, so a caller that gets a non-empty list can
    // index all the words it asked for. The list returned is overwritten by the next Run.
    FWords.clear();
    FResult = ioNullDriver;
    if (FDriver != nullptr) FDriver->Read(FRec);
    if (FResult == ioOk && FWords.size() < static_cast<std::size_t>(FRec.Size)) FResult = ioEmptyPacket;
    if (FResult != ioOk) FWords.clear();
    return FWords;
  }
  TProtocolIOResult Result() const { return FResult; }

 private:
  void Done(const TArrayOfDouble& Values, TDateTime, TTagCommand, TProtocolIOResult Result, std::int32_t) {
    FWords = Values;
    FResult = Result;
  }

  TProtocolDriver* FDriver;
  TTagRec FRec;
  TArrayOfDouble FWords;
  TProtocolIOResult FResult = ioNone;
};

// The lamps Output, Input_1..4 as one span of coils when they lie within a
// few addresses of each other under one function and station; First gets
// the lowest address's tag and Place each lamp's index in the span.
bool OneSpan(const std::array<TPLCTagNumber*, 5>& Lamps, TPLCTagNumber*& First,
             std::array<std::size_t, 5>& Place, std::int32_t& Count) {
  // With lamps at addresses 10, 11, 12, 13 and 20, First is the tag at 10, Place becomes 0, 1, 2,
  // 3, 10 and Count is 11. Starting from the lowest address also keeps the unsigned subtractions
  // below from wrapping.
  First = *std::min_element(Lamps.begin(), Lamps.end(), [](const TPLCTagNumber* A, const TPLCTagNumber* B) {
    return A->GetMemAddress() < B->GetMemAddress();
  });
  std::uint32_t Last = First->GetMemAddress();
  for (std::size_t I = 0; I < Lamps.size(); ++I) {
    const TPLCTagNumber* L = Lamps[I];
    if (L->GetMemReadFunction() != First->GetMemReadFunction() ||
        L->GetPLCStation() != First->GetPLCStation() || L->GetTagSizeOnProtocol() != 1 ||
        L->GetProtocolDriver() != First->GetProtocolDriver())
      return false;
    Place[I] = L->GetMemAddress() - First->GetMemAddress();
    Last = std::max(Last, L->GetMemAddress());
  }
  // Both ends are included, hence the 1. Place and Count are of use only when the result is true.
  Count = static_cast<std::int32_t>(Last - First->GetMemAddress() + 1);
  // Reading a wide gap would cost more than the requests it saves.
  return Count <= 16;
}

std::string Failed(const std::string& What, TProtocolIOResult Result) {
  return What + " was not read: " + app::IOFailureReason(Result);
}

}  // namespace

void Record(TCtlSession& Session, double Seconds, TRecording& Out, TInterruptHold* Hold) {
  TDataModule1& M = Session.Module();
  // Place, Each and On use this same order, with the output last at index 4; the sample is filled
  // from those positions below.
  const std::array<TPLCTagNumber*, 5> Lamps = {M.Input_1, M.Input_2, M.Input_3, M.Input_4, M.Output};
  TPLCTagNumber* First = nullptr;
  std::array<std::size_t, 5> Place{};
  std::int32_t Count = 1;
  const bool Together = OneSpan(Lamps, First, Place, Count);
  TWordsRead Counter(M.Impulse, 1);
  // Built in either case, but run only when the lamps lie together.
  TWordsRead Span(First, Count);
  std::vector<std::unique_ptr<TWordsRead>> Each;
  if (!Together)
    for (TPLCTagNumber* L : Lamps) Each.push_back(std::make_unique<TWordsRead>(L, 1));

  // A steady clock, so that setting the system's time during a recording cannot shift the samples.
  const TClock::time_point Begin = TClock::now();
  const auto Since = [Begin](TClock::time_point T) {
    return std::chrono::duration<double>(T - Begin).count();
  };
  while (!Out.Trace.Full()) {
    motion::TSample S;
    const TClock::time_point Asked = TClock::now();
    // Time and interrupt are checked between samples only, so a sample begun just before the limit
    // is still finished and kept.
    if (Since(Asked) >= Seconds) break;
    if (Hold != nullptr && Hold->Interrupted()) {
      Out.Interrupted = true;
      break;
    }
    const TArrayOfDouble& Words = Counter.Run();
    // Taken before the lamps are asked for, so the sample's time is that of the counter: asked at
    // 1.000 s and answered at 1.040 s gives 1.020 s. The lamps are read slightly later.
    const TClock::time_point Answered = TClock::now();
    if (Words.empty()) {
      Out.Failure = Failed(M.Impulse->GetName(), Counter.Result());
      break;
    }
    // The controller took the value between the request and the answer.
    S.T = (Since(Asked) + Since(Answered)) / 2;
    // Keeps the low 16 bits, so a word delivered as -1 becomes 65535. The step through a 64-bit
    // integer is needed because converting a negative double straight to an unsigned type is
    // undefined.
    S.Counter = static_cast<std::uint16_t>(static_cast<std::int64_t>(Words[0]) & 0xFFFF);
    std::array<bool, 5> On{};
    if (Together) {
      const TArrayOfDouble& Bits = Span.Run();
      if (Bits.empty()) {
        Out.Failure = Failed("Input_1..Input_4 with Output", Span.Result());
        break;
      }
      for (std::size_t I = 0; I < On.size(); ++I) On[I] = Bits[Place[I]] != 0;
    } else {
      // Stops at the first lamp that fails. Out.Failure has to be empty when Record is called, or
      // no lamp would be read here.
      for (std::size_t I = 0; I < On.size() && Out.Failure.empty(); ++I) {
        const TArrayOfDouble& Bit = Each[I]->Run();
        if (Bit.empty())
          Out.Failure = Failed(Lamps[I]->GetName(), Each[I]->Result());
        else
          On[I] = Bit[0] != 0;
      }
      if (!Out.Failure.empty()) break;
    }
    S.Inputs = {On[0], On[1], On[2], On[3]};
    S.Output = On[4];
    // Reached only when the counter and all lamps were read, so a failure never leaves a
    // half-filled sample; the earlier ones stay in Out.
    Out.Trace.Add(S);
    // Nothing waits on the main thread here, but what the driver posts to
    // it should not pile up over a long recording.
    platform::CheckSynchronize(0);
  }
  // The time between the first and last samples, not the time asked for; one sample gives 0.
  if (!Out.Trace.Samples().empty())
    Out.Seconds = Out.Trace.Samples().back().T - Out.Trace.Samples().front().T;
}

// N samples have N - 1 intervals between them: 101 samples over 2 s make 50 per second. Fewer than
// two give 0 rather than a division by zero.
double SampleRate(const TRecording& R) {
  const std::size_t N = R.Trace.Samples().size();
  return N >= 2 && R.Seconds > 0 ? static_cast<double>(N - 1) / R.Seconds : 0;
}

// Writes a decimal point whatever the locale. A number that needs more than 64 characters gives
// "?".
std::string Fixed(double V, int Decimals) {
  char Buf[64];
  const std::to_chars_result R = std::to_chars(Buf, Buf + sizeof Buf, V, std::chars_format::fixed, Decimals);
  if (R.ec != std::errc()) return "?";
  std::string Out(Buf, R.ptr);
  // "-0.000" says nothing a plain zero does not.
  if (Out.find_first_not_of("-0.") == std::string::npos && Out[0] == '-') Out.erase(0, 1);
  return Out;
}

namespace {

// The sign is judged after rounding: -0.0004 with 3 decimals comes from Fixed as "0.000" and is
// shown as "+0.000".
std::string Signed(double V, int Decimals) {
  const std::string S = Fixed(V, Decimals);
  return S[0] == '-' ? S : "+" + S;
}

}  // namespace

std::vector<std::string> TraceSummary(const TRecording& R,
                                      const std::vector<motion::TMeasuredMotion>& Motions) {
  std::vector<std::string> Out;
  const std::size_t N = R.Trace.Samples().size();
  std::string Head = std::to_string(N) + " samples in " + Fixed(R.Seconds, 3) + " s, " +
                     Fixed(SampleRate(R), 1) + " per second";
  if (R.Trace.Full()) Head += " (the most one recording keeps: it stopped there)";
  if (R.Interrupted) Head += " (stopped by an interrupt)";
  Out.push_back(Head);
  if (Motions.empty()) Out.push_back("no motion: the counter did not move");
  for (const motion::TMeasuredMotion& M : Motions) {
    const double Travel = static_cast<double>(M.Travel());
    // Differences are measured minus planned, so a motion of 2.500 s planned for 2.400 s shows
    // +0.100 s: plus means longer or further than planned.
    Out.push_back("motion " + std::to_string(M.Motion) + ": " + Fixed(M.Time(), 3) + " s, " +
                  std::to_string(M.Travel()) + " pulses from " + std::to_string(M.From) + "; planned " +
                  Fixed(M.PlannedTime, 3) + " s, " + Fixed(M.PlannedTravel, 0) + " pulses; difference " +
                  Signed(M.Time() - M.PlannedTime, 3) + " s, " + Signed(Travel - M.PlannedTravel, 0) +
                  " pulses");
  }
  return Out;
}

}  // namespace ctl
