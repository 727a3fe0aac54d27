/*
 * Turns the program's values into chart data. Each motion is first judged by itself through Facts,
 * whether or not the mode runs it; then the motions the mode does run are laid end to end, with T0
 * and Place carrying time and position from one to the next. The axis ranges come last, from the
 * extremes gathered on the way.
 */
#include "app/model/Profile.h"

#include <algorithm>
#include <cmath>

#include "app/model/Kinematics.h"

namespace motion {

namespace {

TKinematics Of(const std::vector<double>& Values, int N) {
  return TKinematics({Values.at(IndexOf(TRow::Move, N)), Values.at(IndexOf(TRow::Vel, N)),
                      Values.at(IndexOf(TRow::Acc, N)), Values.at(IndexOf(TRow::Dcc, N)),
                      Values.at(IndexOf(TRow::Time, N))});
}

TMotionFacts Facts(const std::vector<double>& Values, int N, const TFits& Fits) {
  TMotionFacts F;
  F.Motion = N;
  F.Numbers = true;
  for (const TRowInfo& R : Rows()) {
    const double V = Values.at(IndexOf(R.Row, N));
    if (std::isnan(V)) {
      F.Numbers = false;
      F.Fields.push_back({TFieldWarning::NotANumber, R.Row});
    } else if (!Fits(R.Row, N, V)) {
      F.Fields.push_back({TFieldWarning::DoesNotFit, R.Row});
    }
  }
  // The kinematics would only spread the NaN. The times stay 0 and the entries in Fields carry the
  // warning.
  if (!F.Numbers) return F;
  const TKinematics K = Of(Values, N);
  F.Acc = K.Phase(TPhaseKind::Acc).Duration;
  F.Cruise = K.Phase(TPhaseKind::Cruise).Duration;
  F.Dcc = K.Phase(TPhaseKind::Dcc).Duration;
  F.Total = K.Total();
  // The peak as typed when reached; else no more than is reached.
  F.Peak = K.SpeedReached() ? K.Peak() : std::floor(K.Peak());
  F.Skipped = K.Skipped();
  F.SpeedReached = K.SpeedReached();
  return F;
}

}  // namespace

// Span must be positive for the logarithm. For Span 10.2 and Most 8, Raw is 1.275 and Power 1; 1
// is too small, so the step is 2.
double RoundStep(double Span, int Most) {
  const double Raw = Span / Most;
  const double Power = std::pow(10.0, std::floor(std::log10(Raw)));
  for (double M : {1.0, 2.0, 5.0})
    if (M * Power >= Raw) return M * Power;
  return 10 * Power;
}

TProfile Profile(const std::vector<double>& Values, int Mode, int Motion, const TFits& Fits) {
  TProfile Out;
  for (int N = 1; N <= MotionCount; ++N) Out.Motions[N - 1] = Facts(Values, N, Fits);

  std::vector<int> Program;
  // Every other mode, the unknown -1 included, shows all four motions.
  if (Mode == 0 || Mode == 1)
    Program = {Motion};
  else
    Program = {1, 2, 3, 4};
  // Mode 3 runs round and round: two rounds show it.
  if (Mode == 3) Program.insert(Program.end(), {1, 2, 3, 4});

  std::vector<TPoint>& V = Out.Velocity;
  std::vector<TPoint>& P = Out.Position;
  // Fastest starts at 1 so that the speed axis keeps a height when nothing moves.
  double T0 = 0, Place = 0, Fastest = 1, Low = 0, High = 0;
  V.push_back({0, 0});
  P.push_back({0, 0});
  for (int N : Program) {
    // The range test comes first, as it guards the array index. A motion left out takes no time:
    // the next starts at the same T0.
    if (N < 1 || N > MotionCount || !Out.Motions[N - 1].Numbers) continue;
    const TKinematics K = Of(Values, N);
    const double Signed = K.Direction() * K.Peak();
    double T = T0 + K.Delay();
    V.push_back({T, 0});
    P.push_back({T, Place});
    if (!K.Skipped()) {
      // A phase of no duration is a jump: two points at one time.
      V.push_back({T, K.Phase(TPhaseKind::Acc).Duration > 0 ? 0 : Signed});
      T += K.Phase(TPhaseKind::Acc).Duration;
      V.push_back({T, Signed});
      T += K.Phase(TPhaseKind::Cruise).Duration;
      V.push_back({T, Signed});
      T += K.Phase(TPhaseKind::Dcc).Duration;
      V.push_back({T, K.Phase(TPhaseKind::Dcc).Duration > 0 ? 0 : Signed});
      V.push_back({T, 0});
      // Velocity is straight between its corners, but position bends on the ramps and needs
      // samples. S includes the delay, as DistanceAt expects.
      constexpr int Samples = 48;
      for (int I = 1; I <= Samples; ++I) {
        const double S = K.Delay() + K.MoveTime() * I / Samples;
        P.push_back({T0 + S, Place + K.Direction() * K.DistanceAt(S)});
      }
      Place += K.Direction() * K.DistanceAt(K.Total());
      Fastest = std::max(Fastest, K.Peak());
    }
    // The end places are enough for the extremes, since one motion runs in a single direction.
    Low = std::min(Low, Place);
    High = std::max(High, Place);
    T0 += K.Total();
  }

  // The span ends on a round tick past the end, so that a stop at the very
  // end is not hidden in the plot's border.
  const double Span = std::max(T0, 0.1);
  // For a Span of 10 s, 10.2 / 8 gives a step of 2 and the axis ends at 12. The floor of 0.1 above
  // keeps RoundStep from a span of 0.
  Out.TimeStep = RoundStep(Span * 1.02, 8);
  Out.TimeEnd = std::ceil(Span * 1.02 / Out.TimeStep) * Out.TimeStep;
  Out.Speed = Fastest * 1.1;
  Out.Place = std::max(1.0, std::max(std::fabs(Low), std::fabs(High))) * 1.1;
  return Out;
}

}  // namespace motion
