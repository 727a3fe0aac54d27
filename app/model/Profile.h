#pragma once

#include <array>
#include <functional>
#include <vector>

#include "app/model/MotionModel.h"

// What the motion chart shows for the program's values and mode, as plain
// data: each motion's times and warnings, the velocity and position lines
// and the ranges of the axes. The window only writes it out and plots it.
namespace motion {

// Whether the controller's register holds the value of row Row of a motion
// exactly; the device module knows, the model does not.
using TFits = std::function<bool(TRow Row, int Motion, double Value)>;

// A field's warning: not a number, or more than its register holds.
struct TFieldWarning {
  enum TKind { NotANumber, DoesNotFit };
  TKind Kind = NotANumber;
  TRow Row = TRow::Move;
};

struct TMotionFacts {
  int Motion = 0;
  // Every field is a number; the times below count only then, and a motion
  // with no numbers is left out of the picture.
  bool Numbers = false;
  double Acc = 0, Cruise = 0, Dcc = 0, Total = 0;  // s
  // The peak as typed when reached, else the whole pulses/s that are.
  double Peak = 0;
  bool Skipped = false;
  bool SpeedReached = true;
  // In the editor's row order.
  std::vector<TFieldWarning> Fields;

  // Anything the row warns of.
  bool Warns() const { return !Fields.empty() || (Numbers && (Skipped || !SpeedReached)); }
};

struct TPoint {
  double T = 0;
  double Value = 0;
};

struct TProfile {
  std::array<TMotionFacts, MotionCount> Motions{};
  // Signed; a jump is two points at one time.
  std::vector<TPoint> Velocity;
  std::vector<TPoint> Position;
  // The time axis: 0 to TimeEnd in steps of TimeStep, a round number.
  double TimeEnd = 0, TimeStep = 0;
  // The value axes are symmetric about 0: ±Speed and ±Place.
  double Speed = 0, Place = 0;
};

// Values: the program's motion values in the order of Values() without the
// mode, NaN for a field that is no number. Mode: 0..3, or -1 when unknown.
// Motion: the motion (from 1) that modes 0 and 1 run.
TProfile Profile(const std::vector<double>& Values, int Mode, int Motion, const TFits& Fits);

// A round step (1, 2 or 5 times a power of ten) that cuts Span into at most
// Most parts.
double RoundStep(double Span, int Most);

}  // namespace motion
