#pragma once

#include <array>

// The ideal profile of one motion as the controller runs it: a trapezoid
// from rest to rest after the start delay. The motion chart draws it and the
// simulator emits its pulses from it, so the two cannot disagree.
namespace motion {

// One motion's values as typed or held: travel in pulses (its sign is the
// direction), speed in pulses/s, rates in pulses/s², delay in ms.
struct TMotionValues {
  double Travel = 0;
  double Speed = 0;
  double Acc = 0;
  double Dcc = 0;
  double DelayMs = 0;
};

enum class TPhaseKind { Delay, Acc, Cruise, Dcc };
inline constexpr int PhaseCount = 4;

struct TPhase {
  double Duration = 0;  // s
  double Distance = 0;  // pulses, unsigned
};

class TKinematics {
 public:
  explicit TKinematics(const TMotionValues& Values);

  // Travel or speed 0: nothing moves once the delay is over.
  bool Skipped() const { return FSkipped; }
  // The typed speed is out of reach within the travel.
  bool SpeedReached() const { return FSkipped || FPeak >= FSpeed; }
  // Unsigned; 0 for a skipped motion.
  double Peak() const { return FPeak; }
  int Direction() const { return FDirection; }
  const TPhase& Phase(TPhaseKind Kind) const { return FPhases[static_cast<int>(Kind)]; }
  double Delay() const { return Phase(TPhaseKind::Delay).Duration; }
  // From the end of the delay to standstill.
  double MoveTime() const;
  // Delay included.
  double Total() const { return Delay() + MoveTime(); }

  // Distance covered (unsigned) and signed velocity T seconds after the
  // motion began, delay included; clamped to the motion's span.
  double DistanceAt(double T) const;
  double VelocityAt(double T) const;

 private:
  bool FSkipped = false;
  int FDirection = 1;
  double FSpeed = 0;
  double FPeak = 0;
  double FAcc = 0, FDcc = 0;
  std::array<TPhase, PhaseCount> FPhases{};
};

}  // namespace motion
