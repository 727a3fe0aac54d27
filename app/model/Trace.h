#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/model/Kinematics.h"
#include "app/model/MotionModel.h"

// What the controller did while it was watched: the pulse counter, the
// inputs and the output sampled over time, the motions found in them and how
// they compare with the plan. Plain data, shared by the motion chart and
// tarnvikctl.
namespace motion {

// One look at the controller: the counter register as read (it wraps at
// 65536) and the five lamps.
struct TSample {
  double T = 0;  // s from the start of the recording
  std::uint16_t Counter = 0;
  std::array<bool, 4> Inputs{};
  bool Output = false;
};

// The samples of one recording in the order taken, at most Bound of them;
// the counter unwrapped into a position that goes on past 65535 and below 0.
class TTrace {
 public:
  static constexpr std::size_t DefaultBound = 100000;
  explicit TTrace(std::size_t Bound = DefaultBound);

  // Keeps S unless the trace is full; false then. A sample earlier than the
  // last one kept is refused too.
  bool Add(const TSample& S);
  bool Full() const { return FSamples.size() >= FBound; }
  std::size_t Bound() const { return FBound; }
  const std::vector<TSample>& Samples() const { return FSamples; }
  // Sample I's counter unwrapped: the first sample's register value, then
  // each step taken as the shorter way round (at most 32767 either way).
  const std::vector<std::int64_t>& Positions() const { return FPositions; }
  void Clear();

 private:
  std::size_t FBound;
  std::vector<TSample> FSamples;
  std::vector<std::int64_t> FPositions;
};

// The motion that inputs 3 (low bit) and 4 (high bit) select, 1..4.
int SelectedMotion(const std::array<bool, 4>& Inputs);

// One stretch of the trace in which the counter moved, against the plan of
// the motion that inputs 3 and 4 selected when it began.
struct TMeasuredMotion {
  int Motion = 0;                 // 1..4
  std::size_t First = 0;          // the first sample whose counter differs from the one before
  std::size_t Last = 0;           // the first sample with the counter's final value
  double Start = 0, End = 0;      // their times, s
  std::int64_t From = 0, To = 0;  // the unwrapped counter before and after
  // s, the plan's time from its first whole pulse to its last (its delay
  // and the ramp before the first pulse left out): what the counter shows
  double PlannedTime = 0;
  double PlannedTravel = 0;  // pulses, signed

  double Time() const { return End - Start; }
  std::int64_t Travel() const { return To - From; }
};

// The motions in Trace: a stretch ends once the counter has kept its value
// for Quiet seconds (or the trace ends). Plan: the four motions' values.
std::vector<TMeasuredMotion> FindMotions(const TTrace& Trace, const std::array<TMotionValues, 4>& Plan,
                                         double Quiet = 0.25);

// The planned position at each sample: within a found motion the plan of
// its motion aligned to the moment the counter started to move (From plus
// the plan's signed distance), outside one none.
std::vector<std::optional<double>> PlannedPositions(const TTrace& Trace,
                                                    const std::vector<TMeasuredMotion>& Motions,
                                                    const std::array<TMotionValues, 4>& Plan);

// The trace as CSV, whatever the locale: a header row
// "time_s,counter,input1,input2,input3,input4,output,planned", then one row
// per sample with the time in seconds (three decimals, a point), the
// unwrapped counter, 0 or 1 for each lamp and the planned position (pulses,
// three decimals, a point; empty where there is none).
std::string TraceCsv(const TTrace& Trace, const std::vector<std::optional<double>>& Planned);

}  // namespace motion
