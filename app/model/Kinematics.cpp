/*
 * Computes a motion's speed profile once, in the constructor, and answers time queries from it.
 * The constructor clamps the inputs, finds the peak speed that the travel allows and fills the
 * phases with durations and distances. DistanceAt and VelocityAt then walk those phases in order,
 * taking each one's duration off the time until the current phase is found. A skipped motion keeps
 * only its delay.
 */
#include "app/model/Kinematics.h"

#include <algorithm>
#include <cmath>

namespace motion {

namespace {

// A rate of 0 is an instant change: it takes no time and no distance.
double Span(double Speed, double Rate) { return Rate > 0 ? Speed / Rate : 0; }
// Distance to change between rest and Speed, v²/2a: 1000 pulses/s at 1000 pulses/s² takes 500
// pulses.
double Reach(double Speed, double Rate) { return Rate > 0 ? Speed * Speed / (2 * Rate) : 0; }

}  // namespace

TKinematics::TKinematics(const TMotionValues& V) {
  // Negative delays and rates cannot reach the controller; treated as 0.
  FPhases[static_cast<int>(TPhaseKind::Delay)].Duration = std::max(0.0, V.DelayMs) / 1000;
  FDirection = V.Travel < 0 ? -1 : 1;
  const double D = std::fabs(V.Travel);
  FSpeed = std::max(0.0, V.Speed);
  FAcc = std::max(0.0, V.Acc);
  FDcc = std::max(0.0, V.Dcc);
  FSkipped = D == 0 || FSpeed == 0;
  // Leaves the peak and the three moving phases at zero, and keeps the division by FPeak below
  // from meeting a zero.
  if (FSkipped) return;
  FPeak = FSpeed;
  if (Reach(FPeak, FAcc) + Reach(FPeak, FDcc) > D) {
    // A triangle: v²/2A + v²/2D = d, an instant side adding nothing.
    const double Inverse = (FAcc > 0 ? 1 / FAcc : 0) + (FDcc > 0 ? 1 / FDcc : 0);
    // Travel 1000, speed 2000 and both rates 1000 would need 4000 pulses, so the peak drops to
    // sqrt(2000 / 0.002) = 1000: one second and 500 pulses on each side. Inverse cannot be 0 here,
    // as two instant sides reach 0 pulses, which is never more than D.
    FPeak = std::sqrt(2 * D / Inverse);
  }
  TPhase& A = FPhases[static_cast<int>(TPhaseKind::Acc)];
  TPhase& C = FPhases[static_cast<int>(TPhaseKind::Cruise)];
  TPhase& B = FPhases[static_cast<int>(TPhaseKind::Dcc)];
  A = {Span(FPeak, FAcc), Reach(FPeak, FAcc)};
  B = {Span(FPeak, FDcc), Reach(FPeak, FDcc)};
  // For a triangle the remainder is zero up to rounding, which could otherwise make it slightly
  // negative.
  const double Rest = std::max(0.0, D - A.Distance - B.Distance);
  C = {Rest / FPeak, Rest};
}

double TKinematics::MoveTime() const {
  return Phase(TPhaseKind::Acc).Duration + Phase(TPhaseKind::Cruise).Duration +
         Phase(TPhaseKind::Dcc).Duration;
}

double TKinematics::DistanceAt(double T) const {
  if (FSkipped) return 0;
  double S = T - Delay();
  if (S <= 0) return 0;
  const TPhase& A = Phase(TPhaseKind::Acc);
  const TPhase& C = Phase(TPhaseKind::Cruise);
  const TPhase& B = Phase(TPhaseKind::Dcc);
  if (S < A.Duration) return FAcc * S * S / 2;
  S -= A.Duration;
  if (S < C.Duration) return A.Distance + FPeak * S;
  S -= C.Duration;
  // S now counts from the start of braking: distance at peak speed less what the braking has taken
  // off.
  if (S < B.Duration) return A.Distance + C.Distance + FPeak * S - FDcc * S * S / 2;
  return A.Distance + C.Distance + B.Distance;
}

double TKinematics::VelocityAt(double T) const {
  if (FSkipped) return 0;
  double S = T - Delay();
  if (S < 0) return 0;
  const TPhase& A = Phase(TPhaseKind::Acc);
  const TPhase& C = Phase(TPhaseKind::Cruise);
  const TPhase& B = Phase(TPhaseKind::Dcc);
  double V = 0;
  // S is reduced inside the conditions, so each branch sees the time since its own phase began.
  // Past the last phase V stays 0.
  if (S < A.Duration)
    V = FAcc * S;
  else if ((S -= A.Duration) < C.Duration)
    V = FPeak;
  else if ((S -= C.Duration) < B.Duration)
    V = FPeak - FDcc * S;
  return FDirection * V;
}

}  // namespace motion
