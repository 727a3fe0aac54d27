#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>

#include "app/device/DeviceMap.h"
#include "app/model/MotionModel.h"

using motion::TFieldKind;

// Every value of the program is in the device map as the model describes it,
// and the map has no other value the program writes.
TEST(MotionModel, AgreesWithTheDeviceMap) {
  std::set<std::string> Program;
  for (const motion::TValue& V : motion::Values()) {
    const std::string Name = V.TagName();
    Program.insert(Name);
    const auto Row = devicemap::Find(Name);
    ASSERT_TRUE(Row) << Name;
    EXPECT_EQ(Row->MemAddress, V.Register()) << Name;
    EXPECT_EQ(Row->MemReadFunction, 3) << Name;
    EXPECT_EQ(Row->MemWriteFunction, 6) << Name;
    const bool Travel = !V.IsMode && motion::Info(V.Row).Kind == TFieldKind::Travel;
    EXPECT_EQ(Row->TagType == devicemap::TValueType::SmallInt, Travel) << Name;
    // The file names each motion value as its tag; the mode has a key of its own.
    EXPECT_EQ(V.FileKey(), V.IsMode ? std::string("MotionType") : Name);
  }
  EXPECT_EQ(Program.size(), motion::ValueCount);
  for (const devicemap::TDeviceValue& Row : devicemap::Values())
    EXPECT_EQ(Row.MemWriteFunction == 6, Program.count(Row.TagName) == 1) << Row.TagName;
}

// The read-back's order and the file's: motion by motion, the rows as the
// editor shows them, the mode last.
TEST(MotionModel, ValuesInReadBackOrder) {
  const char* Order[] = {"Move_1", "Vel_1",  "Acc_1",  "Dcc_1",  "Time_1", "Move_2", "Vel_2",
                         "Acc_2",  "Dcc_2",  "Time_2", "Move_3", "Vel_3",  "Acc_3",  "Dcc_3",
                         "Time_3", "Move_4", "Vel_4",  "Acc_4",  "Dcc_4",  "Time_4", "InfLoop"};
  const auto& Values = motion::Values();
  ASSERT_EQ(Values.size(), std::size(Order));
  for (std::size_t I = 0; I < Values.size(); ++I) EXPECT_EQ(Values[I].TagName(), Order[I]);
  EXPECT_TRUE(Values[motion::ModeIndex].IsMode);
  for (const motion::TValue& V : Values) {
    if (V.IsMode) continue;
    EXPECT_EQ(&Values[motion::IndexOf(V.Row, V.Motion)], &V);
  }
}

TEST(MotionModel, MotionsCountFromOne) {
  EXPECT_EQ(motion::TagName(motion::TRow::Time, 1), "Time_1");
  EXPECT_EQ(motion::Register(motion::TRow::Vel, 4), 14);
  for (int Motion : {0, motion::MotionCount + 1}) {
    EXPECT_THROW(motion::TagName(motion::TRow::Move, Motion), std::out_of_range);
    EXPECT_THROW(motion::Register(motion::TRow::Move, Motion), std::out_of_range);
    EXPECT_THROW(motion::IndexOf(motion::TRow::Move, Motion), std::out_of_range);
  }
}
