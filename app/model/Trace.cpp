#include "app/model/Trace.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace motion {

TTrace::TTrace(std::size_t Bound) : FBound(Bound) {}

bool TTrace::Add(const TSample& S) {
  // A time that is no number would make every later comparison false.
  if (Full() || !std::isfinite(S.T)) return false;
  if (!FSamples.empty() && S.T < FSamples.back().T) return false;
  std::int64_t Position = S.Counter;
  if (!FSamples.empty()) {
    // The register wraps: of the two ways round, the counter took the
    // shorter, as it cannot move half its range between two looks.
    std::int64_t Step = static_cast<std::int64_t>(S.Counter) - FSamples.back().Counter;
    if (Step > 32767) Step -= 65536;
    if (Step < -32768) Step += 65536;
    Position = FPositions.back() + Step;
  }
  FSamples.push_back(S);
  FPositions.push_back(Position);
  return true;
}

void TTrace::Clear() {
  FSamples.clear();
  FPositions.clear();
}

int SelectedMotion(const std::array<bool, 4>& Inputs) {
  return 1 + (Inputs[2] ? 1 : 0) + (Inputs[3] ? 2 : 0);
}

namespace {

// When the plan's first pulse comes, counted from the end of its delay: the
// counter shows a motion only from its first whole pulse on, which a ramp
// from rest puts off (31.6 ms at 2000 pulses/s²).
double FirstPulse(const TKinematics& K) {
  if (K.Skipped() || K.DistanceAt(K.Total()) < 1) return 0;
  double Lo = 0, Hi = K.MoveTime();
  for (int I = 0; I < 60; ++I) {
    const double Mid = (Lo + Hi) / 2;
    (K.DistanceAt(K.Delay() + Mid) >= 1 ? Hi : Lo) = Mid;
  }
  return Hi;
}

}  // namespace

std::vector<TMeasuredMotion> FindMotions(const TTrace& Trace, const std::array<TMotionValues, 4>& Plan,
                                         double Quiet) {
  std::vector<TMeasuredMotion> Out;
  const std::vector<TSample>& S = Trace.Samples();
  const std::vector<std::int64_t>& P = Trace.Positions();
  std::size_t I = 1;
  while (I < S.size()) {
    if (P[I] == P[I - 1]) {
      ++I;
      continue;
    }
    TMeasuredMotion M;
    M.Motion = SelectedMotion(S[I - 1].Inputs);
    M.First = I;
    M.From = P[I - 1];
    // The last sample that brought a new value; the stretch is over once
    // the counter has held it for Quiet.
    std::size_t Changed = I;
    for (++I; I < S.size(); ++I) {
      if (P[I] != P[I - 1])
        Changed = I;
      else if (S[I].T - S[Changed].T >= Quiet)
        break;
    }
    M.Last = Changed;
    M.To = P[Changed];
    M.Start = S[M.First].T;
    M.End = S[M.Last].T;
    const TKinematics K(Plan[static_cast<std::size_t>(M.Motion - 1)]);
    M.PlannedTime = K.MoveTime() - FirstPulse(K);
    M.PlannedTravel = K.Skipped() ? 0 : K.Direction() * K.DistanceAt(K.Total());
    Out.push_back(M);
  }
  return Out;
}

std::vector<std::optional<double>> PlannedPositions(const TTrace& Trace,
                                                    const std::vector<TMeasuredMotion>& Motions,
                                                    const std::array<TMotionValues, 4>& Plan) {
  const std::vector<TSample>& S = Trace.Samples();
  std::vector<std::optional<double>> Out(S.size());
  for (const TMeasuredMotion& M : Motions) {
    if (M.Motion < 1 || M.Motion > MotionCount) continue;
    const TKinematics K(Plan[static_cast<std::size_t>(M.Motion - 1)]);
    // The delay is not seen in the counter: the plan's first pulse is put
    // where the counter's came. DistanceAt stops at the plan's end.
    const double Offset = K.Delay() + FirstPulse(K);
    for (std::size_t I = M.First; I <= M.Last && I < S.size(); ++I)
      Out[I] = static_cast<double>(M.From) + K.Direction() * K.DistanceAt(Offset + (S[I].T - M.Start));
  }
  return Out;
}

namespace {

// Three decimals with a point, whatever the locale; no "-0.000".
void AppendFixed(std::string& Out, double V) {
  char Buf[64];
  const std::to_chars_result R = std::to_chars(Buf, Buf + sizeof Buf, V, std::chars_format::fixed, 3);
  if (R.ec != std::errc()) return;
  std::string_view Text(Buf, static_cast<std::size_t>(R.ptr - Buf));
  if (Text == "-0.000") Text.remove_prefix(1);
  Out += Text;
}

void AppendInt(std::string& Out, std::int64_t V) {
  char Buf[24];
  const std::to_chars_result R = std::to_chars(Buf, Buf + sizeof Buf, V);
  Out.append(Buf, R.ptr);
}

}  // namespace

std::string TraceCsv(const TTrace& Trace, const std::vector<std::optional<double>>& Planned) {
  std::string Out = "time_s,counter,input1,input2,input3,input4,output,planned\n";
  const std::vector<TSample>& S = Trace.Samples();
  const std::vector<std::int64_t>& P = Trace.Positions();
  Out.reserve(Out.size() + S.size() * 40);
  for (std::size_t I = 0; I < S.size(); ++I) {
    AppendFixed(Out, S[I].T);
    Out += ',';
    AppendInt(Out, P[I]);
    for (const bool In : S[I].Inputs) Out += In ? ",1" : ",0";
    Out += S[I].Output ? ",1," : ",0,";
    if (I < Planned.size() && Planned[I] && std::isfinite(*Planned[I])) AppendFixed(Out, *Planned[I]);
    Out += '\n';
  }
  return Out;
}

}  // namespace motion
