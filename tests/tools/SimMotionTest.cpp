/*
 * Compares the simulated controller with the kinematic model over a table of motions. Each case is
 * written into the controller's registers and run on made-up time points, so no real time has to
 * pass. The end time must agree with TKinematics to within one tick, and the counter with the
 * travel.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "app/model/Kinematics.h"
#include "tools/SimController.h"

using motion::TRow;
using std::chrono::steady_clock;

namespace {

// The 0.01 in the loop bound and in the end time check is this step in seconds; change them
// together.
constexpr auto Tick = std::chrono::milliseconds(10);

struct TCase {
  const char* Name;
  motion::TMotionValues Values;
};

const TCase Cases[] = {
    {"Trapezoid", {1000, 1000, 2000, 2000, 250}}, {"Triangle", {1000, 5000, 2000, 6000, 0}},
    {"AccZero", {1000, 1000, 0, 2000, 40}},       {"BothZero", {300, 500, 0, 0, 0}},
    {"TravelZero", {0, 1000, 2000, 2000, 300}},   {"Negative", {-1500, 1500, 2000, 2000, 200}},
    {"Longest", {32767, 65535, 1000, 1000, 0}},
};

class SimulatorFollowsModel : public testing::TestWithParam<TCase> {};

}  // namespace

// Motion 1 run once on the simulator's controller, stepped tick by tick on
// its own clock: it stops within one tick of the model's total, with the
// counter moved by the travel.
TEST_P(SimulatorFollowsModel, EndTimeAndCount) {
  const motion::TMotionValues& V = GetParam().Values;
  const motion::TKinematics K(V);
  sim::TController C([](const std::string&) {}, false);
  C.SetRegister(sim::RegMode, 1);
  // A register holds 16 unsigned bits, so a travel of -1500 is stored as 64036; the cast back at
  // the end restores the sign.
  C.SetRegister(sim::Reg(TRow::Move, 1), static_cast<std::uint16_t>(static_cast<std::int16_t>(V.Travel)));
  C.SetRegister(sim::Reg(TRow::Vel, 1), static_cast<std::uint16_t>(V.Speed));
  C.SetRegister(sim::Reg(TRow::Acc, 1), static_cast<std::uint16_t>(V.Acc));
  C.SetRegister(sim::Reg(TRow::Dcc, 1), static_cast<std::uint16_t>(V.Dcc));
  C.SetRegister(sim::Reg(TRow::Time, 1), static_cast<std::uint16_t>(V.DelayMs));
  C.SetRegister(sim::RegCounter, 0);

  const steady_clock::time_point Start = steady_clock::now();
  C.Start(Start);
  steady_clock::time_point Now = Start;
  // A total of 2 s allows about 210 ticks. A motion that never finishes then fails the Idle check
  // instead of looping for ever.
  const int Bound = static_cast<int>(K.Total() / 0.01) + 10;
  int Ticks = 0;
  for (; !C.Idle() && Ticks < Bound; ++Ticks) {
    Now += Tick;
    C.Advance(Now);
  }
  ASSERT_TRUE(C.Idle());
  const double Ended = std::chrono::duration<double>(Now - Start).count();
  EXPECT_GE(Ended, K.Total());
  // Time moves in whole ticks: a total of 1.234 s is first reached at 1.24 s, below the limit of
  // 1.244 s. The 1e-9 absorbs rounding.
  EXPECT_LT(Ended, K.Total() + 0.01 + 1e-9);
  EXPECT_EQ(static_cast<std::int16_t>(C.GetRegister(sim::RegCounter)), static_cast<std::int16_t>(V.Travel));
}

INSTANTIATE_TEST_SUITE_P(Motions, SimulatorFollowsModel, testing::ValuesIn(Cases),
                         [](const testing::TestParamInfo<TCase>& I) { return std::string(I.param.Name); });
