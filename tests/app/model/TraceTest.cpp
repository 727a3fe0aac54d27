#include <gtest/gtest.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/model/Kinematics.h"
#include "app/model/Trace.h"

using motion::TKinematics;
using motion::TMotionValues;
using motion::TSample;
using motion::TTrace;

namespace {

TSample At(double T, std::uint16_t Counter, std::array<bool, 4> Inputs = {}, bool Output = false) {
  return {T, Counter, Inputs, Output};
}

TEST(TraceTest, UnwrapsTheShorterWayRound) {
  const struct {
    const char* Name;
    std::vector<std::uint16_t> Counter;
    std::vector<std::int64_t> Position;
  } Cases[] = {
      {"UpAcrossTheTop", {65534, 65535, 0, 1}, {65534, 65535, 65536, 65537}},
      {"DownAcrossZero", {1, 0, 65535, 65000}, {1, 0, -1, -536}},
      {"OverAndBack", {65500, 20, 65530, 10}, {65500, 65556, 65530, 65546}},
      // The longest step either way, and one past it taken the other way.
      {"HalfRange", {0, 32767, 0, 32769}, {0, 32767, 0, -32767}},
  };
  for (const auto& C : Cases) {
    TTrace T;
    for (std::size_t I = 0; I < C.Counter.size(); ++I) ASSERT_TRUE(T.Add(At(0.01 * I, C.Counter[I])));
    EXPECT_EQ(T.Positions(), C.Position) << C.Name;
  }
}

TEST(TraceTest, KeepsItsBoundAndTheOrderOfTime) {
  TTrace T(3);
  EXPECT_TRUE(T.Add(At(0.5, 10)));
  EXPECT_FALSE(T.Add(At(0.4, 11))) << "earlier than the last";
  EXPECT_FALSE(T.Add(At(std::numeric_limits<double>::quiet_NaN(), 11)));
  EXPECT_TRUE(T.Add(At(0.5, 12))) << "the same time is no step back";
  EXPECT_TRUE(T.Add(At(0.6, 13)));
  EXPECT_TRUE(T.Full());
  EXPECT_FALSE(T.Add(At(0.7, 14)));
  EXPECT_EQ(T.Samples().size(), 3u);
  EXPECT_EQ(T.Positions(), (std::vector<std::int64_t>{10, 12, 13}));
  T.Clear();
  EXPECT_TRUE(T.Samples().empty());
  EXPECT_TRUE(T.Positions().empty());
  EXPECT_TRUE(T.Add(At(0.1, 65535))) << "a cleared trace starts again at any time and value";
  EXPECT_EQ(T.Positions(), (std::vector<std::int64_t>{65535}));
}

constexpr double Interval = 0.02;

// A controller seen every 20 ms: it runs Values as selected by Inputs from
// Begin on, its counter starting at Counter and moving as the simulator
// moves it (whole pulses, the last one at the end). Appends to T up to
// Until; returns the counter at the end.
std::uint16_t Watch(TTrace& T, const TMotionValues& Values, std::array<bool, 4> Inputs, double Begin,
                    double Until, std::uint16_t Counter) {
  const TKinematics K(Values);
  std::int64_t Pulses = 0;
  double Now = T.Samples().empty() ? 0 : T.Samples().back().T + Interval;
  for (; Now < Until + 1e-9; Now += Interval) {
    const double S = Now - Begin;
    if (S > 0) {
      Pulses = S >= K.Total() ? std::llround(K.DistanceAt(S)) : static_cast<std::int64_t>(K.DistanceAt(S));
    }
    const bool Moving = S > K.Delay() && S < K.Total();
    const auto C = static_cast<std::uint16_t>(Counter + K.Direction() * Pulses);
    EXPECT_TRUE(T.Add(At(Now, C, Inputs, Moving)));
  }
  return static_cast<std::uint16_t>(Counter + K.Direction() * Pulses);
}

// The counter shows a move only once it has gone a whole pulse.
double FirstPulse(const TMotionValues& V) { return V.Acc > 0 ? std::sqrt(2 / V.Acc) : 1 / V.Speed; }

const std::array<TMotionValues, 4> Plan = {{
    {1000, 2000, 20000, 20000, 0},
    {-1500, 3000, 20000, 10000, 100},
    // Too short for its speed: a triangle.
    {400, 20000, 20000, 20000, 200},
    {300, 0, 1000, 1000, 0},  // no speed: it plans no move
}};

TEST(TraceTest, FindsAMotionWithItsTimeTravelAndNumber) {
  const struct {
    const char* Name;
    int Motion;
    std::uint16_t Counter;
    // What the controller ran, when the plan says otherwise.
    std::optional<TMotionValues> Ran;
  } Cases[] = {
      {"Positive", 1, 100, {}},
      {"NegativeAcrossZero", 2, 700, {}},
      {"TriangleAcrossTheTop", 3, 65400, {}},
      {"SkippedInThePlan", 4, 0, TMotionValues{300, 1000, 20000, 20000, 0}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const TMotionValues& V = C.Ran ? *C.Ran : Plan[C.Motion - 1];
    const std::array<bool, 4> Inputs = {false, false, ((C.Motion - 1) & 1) != 0, ((C.Motion - 1) & 2) != 0};
    TTrace T;
    Watch(T, V, Inputs, 0.3, 3, C.Counter);
    const std::vector<motion::TMeasuredMotion> M = motion::FindMotions(T, Plan);
    ASSERT_EQ(M.size(), 1u);
    const TKinematics K(Plan[C.Motion - 1]);
    const TKinematics Actual(V);
    EXPECT_EQ(M[0].Motion, C.Motion);
    EXPECT_EQ(M[0].Travel(), static_cast<std::int64_t>(V.Travel));
    EXPECT_EQ(M[0].From, C.Counter);
    // The plan as the counter can show it: from its first whole pulse.
    EXPECT_NEAR(M[0].PlannedTime, K.Skipped() ? K.MoveTime() : K.MoveTime() - FirstPulse(Plan[C.Motion - 1]),
                1e-9);
    EXPECT_DOUBLE_EQ(M[0].PlannedTravel, K.Skipped() ? 0 : Plan[C.Motion - 1].Travel);
    // Start and end each seen up to one interval late, the start also a
    // first pulse's time.
    EXPECT_NEAR(M[0].Time(), Actual.MoveTime() - FirstPulse(V), Interval + 1e-9);
    if (!C.Ran) {
      EXPECT_NEAR(M[0].Time(), M[0].PlannedTime, Interval + 1e-9);
    }
    EXPECT_NEAR(M[0].Start, 0.3 + Actual.Delay(), Interval + FirstPulse(V) + 1e-9);
    EXPECT_DOUBLE_EQ(M[0].End, T.Samples()[M[0].Last].T);
    EXPECT_EQ(T.Positions()[M[0].First - 1], M[0].From);
    EXPECT_NE(T.Positions()[M[0].First], M[0].From);
    EXPECT_EQ(T.Positions()[M[0].Last], M[0].To);
    EXPECT_NE(T.Positions()[M[0].Last - 1], M[0].To);

    // The plan follows the counter within what one interval moves, ends on
    // the plan's travel, and is nowhere outside the motion.
    const std::vector<std::optional<double>> P = motion::PlannedPositions(T, M, Plan);
    ASSERT_EQ(P.size(), T.Samples().size());
    for (std::size_t I = 0; I < P.size(); ++I) {
      if (I < M[0].First || I > M[0].Last) {
        EXPECT_FALSE(P[I]) << I;
        continue;
      }
      ASSERT_TRUE(P[I]) << I;
      if (!K.Skipped()) {
        EXPECT_NEAR(*P[I], static_cast<double>(T.Positions()[I]), K.Peak() * (Interval + FirstPulse(V)) + 1);
      }
    }
    EXPECT_NEAR(*P[M[0].Last], static_cast<double>(M[0].From) + M[0].PlannedTravel, K.Peak() * Interval + 1);
  }
}

TEST(TraceTest, MotionsApartByMoreThanTheQuietAreTwo) {
  TTrace T;
  // Motion 1 (0.1 s to 0.7 s), then motion 2 selected and moving after a
  // pause of half a second (more than the quiet time of 0.25 s); then a
  // pause of 0.2 s inside motion 3's stretch, which stays one.
  std::uint16_t C = Watch(T, Plan[0], {}, 0.1, 1.0, 5);
  C = Watch(T, Plan[1], {true, false, true, false}, 0.7 + 0.5 - Plan[1].DelayMs / 1000, 2.5, C);
  const std::uint16_t Mid = Watch(T, {200, 2000, 20000, 20000, 0}, {false, false, false, true}, 2.6, 2.9, C);
  Watch(T, {200, 2000, 20000, 20000, 0}, {false, false, false, true}, 3.0, 3.5, Mid);
  const std::vector<motion::TMeasuredMotion> M = motion::FindMotions(T, Plan);
  ASSERT_EQ(M.size(), 3u);
  EXPECT_EQ(M[0].Motion, 1);
  EXPECT_EQ(M[1].Motion, 2);
  EXPECT_EQ(M[2].Motion, 3);
  EXPECT_EQ(M[0].From, 5);
  EXPECT_EQ(M[0].Travel(), 1000);
  EXPECT_EQ(M[1].From, M[0].To);
  EXPECT_EQ(M[1].Travel(), -1500);
  EXPECT_EQ(M[2].Travel(), 400);
  EXPECT_LT(M[0].Last, M[1].First);
  EXPECT_NEAR(M[1].Start - M[0].End, 0.5, 2 * Interval + FirstPulse(Plan[1]));
  // A trace that ends while the counter moves still has the motion.
  TTrace Cut;
  Watch(Cut, Plan[0], {}, 0.1, 0.4, 0);
  ASSERT_EQ(motion::FindMotions(Cut, Plan).size(), 1u);
  EXPECT_EQ(motion::FindMotions(Cut, Plan)[0].Last, Cut.Samples().size() - 1);
}

// A cell read as a number, whatever the locale.
std::optional<double> Parse(const std::string& Cell) {
  double V = 0;
  const auto R = std::from_chars(Cell.data(), Cell.data() + Cell.size(), V);
  if (R.ec != std::errc() || R.ptr != Cell.data() + Cell.size()) return std::nullopt;
  return V;
}

std::vector<std::vector<std::string>> Rows(const std::string& Csv) {
  std::vector<std::vector<std::string>> Out;
  std::istringstream In(Csv);
  for (std::string Line; std::getline(In, Line);) {
    std::vector<std::string> Cells(1);
    for (const char Ch : Line) {
      if (Ch == ',')
        Cells.emplace_back();
      else
        Cells.back().push_back(Ch);
    }
    Out.push_back(Cells);
  }
  return Out;
}

TEST(TraceTest, CsvHasPointsUnderACommaLocale) {
  const std::string Was = std::setlocale(LC_ALL, nullptr);
  if (std::setlocale(LC_ALL, "ru_RU.UTF-8") == nullptr)
    GTEST_SKIP() << "no ru_RU.UTF-8 locale (scripts/setup)";
  // The locale's own formatting would give commas here.
  char Probe[16];
  std::snprintf(Probe, sizeof Probe, "%.1f", 0.5);
  EXPECT_STREQ(Probe, "0,5");

  TTrace T;
  T.Add(At(0, 65535));
  T.Add(At(0.0204, 1, {true, false, false, false}, true));
  T.Add(At(1234.5676, 65534, {false, true, true, true}, false));
  T.Add(At(2000, 2, {false, false, false, false}, true));
  const std::vector<std::optional<double>> Planned = {std::nullopt, 65537.25, -0.0001, std::nullopt};
  const std::string Csv = motion::TraceCsv(T, Planned);
  std::setlocale(LC_ALL, Was.c_str());

  ASSERT_EQ(Csv.back(), '\n');
  const auto R = Rows(Csv);
  ASSERT_EQ(R.size(), 5u);
  EXPECT_EQ(R[0], (std::vector<std::string>{"time_s", "counter", "input1", "input2", "input3", "input4",
                                            "output", "planned"}));
  const std::vector<std::vector<std::string>> Expected = {
      {"0.000", "65535", "0", "0", "0", "0", "0", ""},
      {"0.020", "65537", "1", "0", "0", "0", "1", "65537.250"},
      {"1234.568", "65534", "0", "1", "1", "1", "0", "0.000"},
      {"2000.000", "65538", "0", "0", "0", "0", "1", ""},
  };
  for (std::size_t I = 0; I < Expected.size(); ++I) {
    EXPECT_EQ(R[I + 1], Expected[I]) << "row " << I;
    ASSERT_EQ(R[I + 1].size(), 8u);
    EXPECT_NEAR(*Parse(R[I + 1][0]), T.Samples()[I].T, 0.0005);
    EXPECT_EQ(*Parse(R[I + 1][1]), static_cast<double>(T.Positions()[I]));
  }
  // Fewer planned values than samples: the rest are empty.
  EXPECT_EQ(Rows(motion::TraceCsv(T, {}))[2].back(), "");
  EXPECT_EQ(motion::TraceCsv(TTrace(), {}), "time_s,counter,input1,input2,input3,input4,output,planned\n");
}

}  // namespace
