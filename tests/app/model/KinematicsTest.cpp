#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "app/model/Kinematics.h"
#include "app/model/Profile.h"

using motion::TKinematics;
using motion::TPhaseKind;

namespace {

struct TCase {
  const char* Name;
  motion::TMotionValues Values;
  // Expected: phase durations (s), peak (pulses/s), total (s).
  double Acc, Cruise, Dcc, Peak, Total;
  bool Skipped, Reached;
};

// sqrt(2·d·A·D/(A+D)) for d = 1000, A = 2000, D = 6000: sqrt(3e6).
const double TrianglePeak = std::sqrt(3e6);

const TCase Cases[] = {
    // 1000 → 0.5 s each way over 500 pulses, 500 pulses at 1000/s.
    {"Trapezoid", {1000, 1000, 2000, 2000, 250}, 0.5, 0.5, 0.5, 1000, 1.75, false, true},
    {"Triangle",
     {1000, 5000, 2000, 6000, 0},
     TrianglePeak / 2000,
     0,
     TrianglePeak / 6000,
     TrianglePeak,
     TrianglePeak / 2000 + TrianglePeak / 6000,
     false,
     false},
    // A jump to the speed, then braking; short: the jump is to sqrt(2·d·D).
    {"AccZero", {1000, 1000, 0, 2000, 0}, 0, 0.75, 0.5, 1000, 1.25, false, true},
    {"AccZeroShort",
     {100, 1000, 0, 2000, 0},
     0,
     0,
     std::sqrt(4e5) / 2000,
     std::sqrt(4e5),
     std::sqrt(4e5) / 2000,
     false,
     false},
    {"DccZeroShort",
     {100, 1000, 2000, 0, 0},
     std::sqrt(4e5) / 2000,
     0,
     0,
     std::sqrt(4e5),
     std::sqrt(4e5) / 2000,
     false,
     false},
    {"BothZero", {1000, 500, 0, 0, 100}, 0, 2, 0, 500, 2.1, false, true},
    {"TravelZero", {0, 1000, 2000, 2000, 300}, 0, 0, 0, 0, 0.3, true, true},
    {"SpeedZero", {1000, 0, 2000, 2000, 0}, 0, 0, 0, 0, 0, true, true},
    {"Negative", {-1000, 1000, 2000, 2000, 0}, 0.5, 0.5, 0.5, 1000, 1.5, false, true},
    {"FractionalSpeed", {10, 2.5, 0, 0, 0}, 0, 4, 0, 2.5, 4, false, true},
    // Far beyond a register: no overflow, no loss.
    {"VeryLong",
     {1e10, 65535, 1, 1, 65535},
     65535,
     (1e10 - 65535.0 * 65535) / 65535,
     65535,
     65535,
     65.535 + 2 * 65535 + (1e10 - 65535.0 * 65535) / 65535,
     false,
     true},
};

class KinematicsTable : public testing::TestWithParam<TCase> {};

}  // namespace

TEST_P(KinematicsTable, PhasesPeakAndTotal) {
  const TCase& C = GetParam();
  const TKinematics K(C.Values);
  const double Eps = 1e-9 * std::max(1.0, C.Total);
  EXPECT_EQ(K.Skipped(), C.Skipped);
  EXPECT_EQ(K.SpeedReached(), C.Reached);
  EXPECT_NEAR(K.Phase(TPhaseKind::Acc).Duration, C.Acc, Eps);
  EXPECT_NEAR(K.Phase(TPhaseKind::Cruise).Duration, C.Cruise, Eps);
  EXPECT_NEAR(K.Phase(TPhaseKind::Dcc).Duration, C.Dcc, Eps);
  EXPECT_NEAR(K.Peak(), C.Peak, 1e-9 * std::max(1.0, C.Peak));
  EXPECT_NEAR(K.Total(), C.Total, Eps);
  EXPECT_NEAR(K.Delay(), C.Values.DelayMs / 1000, 1e-12);

  // The phases cover the travel, and the profile ends there at rest.
  const double Travel = std::fabs(C.Values.Travel);
  const double Covered = K.Phase(TPhaseKind::Acc).Distance + K.Phase(TPhaseKind::Cruise).Distance +
                         K.Phase(TPhaseKind::Dcc).Distance;
  EXPECT_NEAR(Covered, C.Skipped ? 0 : Travel, 1e-9 * std::max(1.0, Travel));
  EXPECT_NEAR(K.DistanceAt(K.Total() + 1), C.Skipped ? 0 : Travel, 1e-9 * std::max(1.0, Travel));
  EXPECT_EQ(K.VelocityAt(K.Total() + 1), 0);
  EXPECT_EQ(K.DistanceAt(K.Delay() / 2), 0);
  // Moving at the peak in the travel's direction halfway through the cruise.
  if (!C.Skipped && C.Cruise > 0) {
    const double Mid = K.Delay() + C.Acc + C.Cruise / 2;
    EXPECT_NEAR(K.VelocityAt(Mid), std::copysign(C.Peak, C.Values.Travel), 1e-9 * C.Peak);
  }
}

// Distance is the integral of velocity: small steps of the one reproduce the other.
TEST_P(KinematicsTable, DistanceFollowsVelocity) {
  const TCase& C = GetParam();
  const TKinematics K(C.Values);
  if (K.Skipped() || K.Total() > 100) return;  // nothing to integrate, or too long to step through
  const int Steps = 200000;
  const double H = K.Total() / Steps;
  double S = 0;
  for (int I = 0; I < Steps; ++I) S += std::fabs(K.VelocityAt((I + 0.5) * H)) * H;
  EXPECT_NEAR(S, std::fabs(C.Values.Travel), 1e-3 * std::fabs(C.Values.Travel));
}

INSTANTIATE_TEST_SUITE_P(Motions, KinematicsTable, testing::ValuesIn(Cases),
                         [](const testing::TestParamInfo<TCase>& I) { return std::string(I.param.Name); });

// The motion chart's profile: the rows' facts, the lines and the axes for
// a program of four motions in each mode.
namespace {

using motion::TFieldWarning;
using motion::TPoint;
using motion::TRow;

using TProgramValues = std::array<motion::TMotionValues, motion::MotionCount>;

std::vector<double> Flat(const TProgramValues& Program) {
  std::vector<double> Out(motion::ValueCount - 1);
  for (int N = 1; N <= motion::MotionCount; ++N) {
    const motion::TMotionValues& M = Program[N - 1];
    Out[motion::IndexOf(TRow::Move, N)] = M.Travel;
    Out[motion::IndexOf(TRow::Vel, N)] = M.Speed;
    Out[motion::IndexOf(TRow::Acc, N)] = M.Acc;
    Out[motion::IndexOf(TRow::Dcc, N)] = M.Dcc;
    Out[motion::IndexOf(TRow::Time, N)] = M.DelayMs;
  }
  return Out;
}

bool AllFit(TRow, int, double) { return true; }

const motion::TMotionValues Trapezoid{1000, 1000, 2000, 2000, 250};  // 0.5 s each phase, 1.75 s
const motion::TMotionValues Triangle{1000, 5000, 2000, 6000, 0};     // peak sqrt(3e6) = 1732.05
const motion::TMotionValues Skipped{0, 1000, 2000, 2000, 300};       // 0.3 s of delay
const motion::TMotionValues Backward{-1000, 1000, 2000, 2000, 0};    // 1.5 s
// Jumps to -1000 and back after 0.5 s of delay: 1 s.
const motion::TMotionValues Jumps{-500, 1000, 0, 0, 500};
// A triangle to sqrt(4e5) = 632.46 in 0.3162 s each way: 0.6325 s.
const motion::TMotionValues Short{200, 1000, 2000, 2000, 0};
const TProgramValues Four{Trapezoid, Jumps, {0, 1000, 2000, 2000, 100}, Short};
const double Short2 = 2 * std::sqrt(4e5) / 2000;

struct TProfileCase {
  const char* Name;
  TProgramValues Program;
  int Mode, Motion;
  std::vector<TPoint> Velocity;  // empty: not checked point by point
  std::size_t PositionPoints;
  TPoint End;  // the last position point
  double TimeStep, TimeEnd, Speed, Place;
};

const TProfileCase ProfileCases[] = {
    // 1.75 s → 1.785 past the end: steps of 0.5 up to 2.
    {"Trapezoid",
     {Trapezoid, Skipped, Skipped, Skipped},
     0,
     1,
     {{0, 0}, {0.25, 0}, {0.25, 0}, {0.75, 1000}, {1.25, 1000}, {1.75, 0}, {1.75, 0}},
     2 + 48,
     {1.75, 1000},
     0.5,
     2,
     1100,
     1100},
    {"Triangle",
     {Skipped, Triangle, Skipped, Skipped},
     1,
     2,
     {{0, 0},
      {0, 0},
      {0, 0},
      {std::sqrt(3e6) / 2000, std::sqrt(3e6)},
      {std::sqrt(3e6) / 2000, std::sqrt(3e6)},
      {std::sqrt(3e6) / 2000 + std::sqrt(3e6) / 6000, 0},
      {std::sqrt(3e6) / 2000 + std::sqrt(3e6) / 6000, 0}},
     2 + 48,
     {std::sqrt(3e6) / 2000 + std::sqrt(3e6) / 6000, 1000},
     0.2,
     1.2,
     std::sqrt(3e6) * 1.1,
     1100},
    // Nothing moves: the delay alone, and the axes' least ranges.
    {"Skipped",
     {Trapezoid, Trapezoid, Skipped, Trapezoid},
     0,
     3,
     {{0, 0}, {0.3, 0}},
     2,
     {0.3, 0},
     0.05,
     0.35,
     1.1,
     1.1},
    {"Backward",
     {Trapezoid, Trapezoid, Trapezoid, Backward},
     1,
     4,
     {{0, 0}, {0, 0}, {0, 0}, {0.5, -1000}, {1, -1000}, {1.5, 0}, {1.5, 0}},
     2 + 48,
     {1.5, -1000},
     0.2,
     1.6,
     1100,
     1100},
    // One after another, each after its delay; the jumps are two points at one time.
    {"FourWithDelays",
     Four,
     2,
     1,
     {{0, 0},
      {0.25, 0},
      {0.25, 0},
      {0.75, 1000},
      {1.25, 1000},
      {1.75, 0},
      {1.75, 0},
      {2.25, 0},
      {2.25, -1000},
      {2.25, -1000},
      {2.75, -1000},
      {2.75, -1000},
      {2.75, 0},
      {2.85, 0},
      {2.85, 0},
      {2.85, 0},
      {2.85 + Short2 / 2, std::sqrt(4e5)},
      {2.85 + Short2 / 2, std::sqrt(4e5)},
      {2.85 + Short2, 0},
      {2.85 + Short2, 0}},
     1 + 3 * 49 + 1,
     {2.85 + Short2, 700},
     0.5,
     4,
     1100,
     1100},
    // Two rounds: the second starts where the first ended, 700 on, and goes out to 1700.
    {"TwoRounds", Four, 3, 1, {}, 1 + 2 * (3 * 49 + 1), {2 * (2.85 + Short2), 1400}, 1, 8, 1100, 1700 * 1.1},
    // The mode unknown: the four in turn, as mode 2.
    {"ModeUnknown", Four, -1, 1, {}, 1 + 3 * 49 + 1, {2.85 + Short2, 700}, 0.5, 4, 1100, 1100},
};

class ProfileTable : public testing::TestWithParam<TProfileCase> {};

}  // namespace

TEST_P(ProfileTable, LinesAndAxes) {
  const TProfileCase& C = GetParam();
  const motion::TProfile P = motion::Profile(Flat(C.Program), C.Mode, C.Motion, AllFit);
  if (!C.Velocity.empty()) {
    ASSERT_EQ(P.Velocity.size(), C.Velocity.size());
    for (std::size_t I = 0; I < C.Velocity.size(); ++I) {
      EXPECT_NEAR(P.Velocity[I].T, C.Velocity[I].T, 1e-9) << I;
      EXPECT_NEAR(P.Velocity[I].Value, C.Velocity[I].Value, 1e-9) << I;
    }
  }
  ASSERT_EQ(P.Position.size(), C.PositionPoints);
  EXPECT_NEAR(P.Position.back().T, C.End.T, 1e-9);
  EXPECT_NEAR(P.Position.back().Value, C.End.Value, 1e-9);
  // Both lines run forward in time, and the velocity ends at rest.
  for (const std::vector<TPoint>* L : {&P.Velocity, &P.Position})
    EXPECT_TRUE(std::is_sorted(L->begin(), L->end(), [](TPoint A, TPoint B) { return A.T < B.T; }));
  EXPECT_EQ(P.Velocity.back().Value, 0);
  EXPECT_NEAR(P.Velocity.back().T, C.End.T, 1e-9);
  EXPECT_NEAR(P.TimeStep, C.TimeStep, 1e-12);
  EXPECT_NEAR(P.TimeEnd, C.TimeEnd, 1e-9);
  EXPECT_NEAR(P.Speed, C.Speed, 1e-9);
  EXPECT_NEAR(P.Place, C.Place, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Programs, ProfileTable, testing::ValuesIn(ProfileCases),
                         [](const testing::TestParamInfo<TProfileCase>& I) {
                           return std::string(I.param.Name);
                         });

// Each motion's row whatever the mode runs: times, the peak it shows and
// what it warns of.
TEST(Profile, RowFacts) {
  const motion::TProfile P = motion::Profile(Flat({Trapezoid, Triangle, Skipped, Backward}), 0, 1, AllFit);
  struct TRowCase {
    double Acc, Cruise, Dcc, Total, Peak;
    bool Skipped, Reached;
  };
  const TRowCase Expected[] = {
      {0.5, 0.5, 0.5, 1.75, 1000, false, true},
      // Not reached: the whole pulses/s that are.
      {std::sqrt(3e6) / 2000, 0, std::sqrt(3e6) / 6000, std::sqrt(3e6) * (1.0 / 2000 + 1.0 / 6000), 1732,
       false, false},
      {0, 0, 0, 0.3, 0, true, true},
      {0.5, 0.5, 0.5, 1.5, 1000, false, true},
  };
  for (int N = 1; N <= motion::MotionCount; ++N) {
    const motion::TMotionFacts& F = P.Motions[N - 1];
    const TRowCase& E = Expected[N - 1];
    EXPECT_EQ(F.Motion, N);
    EXPECT_TRUE(F.Numbers) << N;
    EXPECT_NEAR(F.Acc, E.Acc, 1e-9) << N;
    EXPECT_NEAR(F.Cruise, E.Cruise, 1e-9) << N;
    EXPECT_NEAR(F.Dcc, E.Dcc, 1e-9) << N;
    EXPECT_NEAR(F.Total, E.Total, 1e-9) << N;
    EXPECT_EQ(F.Peak, E.Peak) << N;
    EXPECT_EQ(F.Skipped, E.Skipped) << N;
    EXPECT_EQ(F.SpeedReached, E.Reached) << N;
    EXPECT_TRUE(F.Fields.empty()) << N;
    EXPECT_EQ(F.Warns(), E.Skipped || !E.Reached) << N;
  }
}

// A field that is no number leaves its motion out of the picture; one the
// register cannot hold is only a warning. Both in the rows' order.
TEST(Profile, FieldWarnings) {
  std::vector<double> Values = Flat(Four);
  const double NaN = std::numeric_limits<double>::quiet_NaN();
  Values[motion::IndexOf(TRow::Time, 2)] = NaN;
  Values[motion::IndexOf(TRow::Acc, 2)] = NaN;
  Values[motion::IndexOf(TRow::Vel, 2)] = 70000;
  Values[motion::IndexOf(TRow::Vel, 4)] = 70000;
  std::vector<std::pair<TRow, int>> Asked;
  const motion::TProfile P = motion::Profile(Values, 2, 1, [&](TRow R, int N, double V) {
    Asked.emplace_back(R, N);
    return V <= 65535;
  });
  const motion::TMotionFacts& Two = P.Motions[1];
  EXPECT_FALSE(Two.Numbers);
  EXPECT_TRUE(Two.Warns());
  ASSERT_EQ(Two.Fields.size(), 3u);
  EXPECT_EQ(Two.Fields[0].Kind, TFieldWarning::DoesNotFit);
  EXPECT_EQ(Two.Fields[0].Row, TRow::Vel);
  EXPECT_EQ(Two.Fields[1].Kind, TFieldWarning::NotANumber);
  EXPECT_EQ(Two.Fields[1].Row, TRow::Acc);
  EXPECT_EQ(Two.Fields[2].Kind, TFieldWarning::NotANumber);
  EXPECT_EQ(Two.Fields[2].Row, TRow::Time);
  // A value that is no number is never offered to the register.
  EXPECT_EQ(std::count(Asked.begin(), Asked.end(), std::make_pair(TRow::Acc, 2)), 0);
  // Motion 4 still runs, at the speed typed; motion 2 is not in the lines.
  const motion::TMotionFacts& Last = P.Motions[3];
  EXPECT_TRUE(Last.Numbers);
  ASSERT_EQ(Last.Fields.size(), 1u);
  EXPECT_EQ(Last.Fields[0].Kind, TFieldWarning::DoesNotFit);
  EXPECT_EQ(Last.Fields[0].Row, TRow::Vel);
  EXPECT_NEAR(P.Position.back().Value, 1000 + 200, 1e-9);
  EXPECT_NEAR(P.Position.back().T, 1.75 + 0.1 + Short2, 1e-9);
}
