#include <gtest/gtest.h>

#include <cmath>

#include "app/model/Kinematics.h"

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
