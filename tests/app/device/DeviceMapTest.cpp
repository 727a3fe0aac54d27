/*
 * Compares the device table with figures written out a second time here: the line settings, the
 * order and shared fields of the values, lookup by name, and the register layout of the motion
 * values. A deliberate change to the table therefore has to be made here too.
 */
#include <gtest/gtest.h>

#include "app/device/DeviceMap.h"

using devicemap::TValueType;

TEST(DeviceMap, LineSettingsAndDriverBinding) {
  EXPECT_EQ(devicemap::SerialLine().Timeout, 2000u);
  EXPECT_EQ(devicemap::SerialLine().WriteReadDelay, 100u);
  EXPECT_EQ(devicemap::SerialLine().BaudRate, 9600u);
  EXPECT_EQ(devicemap::Driver().DriverClass, "TModBusRTUDriver");
  EXPECT_EQ(devicemap::Driver().CommunicationPort, devicemap::SerialLine().PortName);
}

TEST(DeviceMap, ListsTheValuesInTableOrder) {
  const auto& V = devicemap::Values();
  // Fatal on purpose: the loop below indexes Order by the map's size, and a longer map would run
  // past its end.
  ASSERT_EQ(V.size(), 29u);
  const char* Order[] = {"Input_1", "Input_2", "Input_3", "Input_4", "Output", "Move_1",
                         "Move_2",  "Move_3",  "Move_4",  "Vel_1",   "Vel_2",  "Vel_3",
                         "Vel_4",   "Acc_1",   "Acc_2",   "Acc_3",   "Acc_4",  "SaveEEPROM",
                         "Dcc_1",   "Dcc_2",   "Dcc_3",   "Dcc_4",   "Time_1", "Time_2",
                         "Time_3",  "Time_4",  "InfLoop", "Version", "Impulse"};
  for (std::size_t I = 0; I < V.size(); ++I) {
    EXPECT_EQ(V[I].TagName, Order[I]);
    EXPECT_EQ(V[I].PLCStation, 247);
    // A GUID in text is 36 characters with its hyphens, and the two braces make 38.
    EXPECT_EQ(std::string(V[I].TagGUID).size(), 38u);
    // Only the travels are signed.
    EXPECT_EQ(V[I].TagType == TValueType::SmallInt, V[I].TagName.rfind("Move_", 0) == 0) << V[I].TagName;
  }
}

TEST(DeviceMap, LooksUpRowsByName) {
  struct Row {
    const char* Name;
    // Modbus function codes: 1 reads coils, 3 reads holding registers, 5 writes one coil, 6 writes
    // one register.
    int Address, Read, Write;
  } Rows[] = {{"Input_1", 2, 1, 0},  {"Output", 1, 1, 0},    {"SaveEEPROM", 0, 1, 5},
              {"InfLoop", 48, 3, 6}, {"Version", 254, 3, 0}, {"Impulse", 224, 3, 0}};
  for (const Row& R : Rows) {
    auto V = devicemap::Find(R.Name);
    ASSERT_TRUE(V) << R.Name;
    EXPECT_EQ(V->MemAddress, R.Address) << R.Name;
    EXPECT_EQ(V->MemReadFunction, R.Read) << R.Name;
    EXPECT_EQ(V->MemWriteFunction, R.Write) << R.Name;
  }
  EXPECT_FALSE(devicemap::Find("Move_5"));
  // Names match by exact case: Move_1 is in the table, move_1 is not.
  EXPECT_FALSE(devicemap::Find("move_1"));
  EXPECT_STREQ(devicemap::Find("Input_1")->TagGUID, "{0B6C1877-05FC-4031-AC1C-822D396A768E}");
}

TEST(DeviceMap, MotionRegistersFollowTheParallelBlocks) {
  struct Block {
    const char* Prefix;
    int Base;
  } Blocks[] = {{"Vel_", 6}, {"Acc_", 14}, {"Dcc_", 22}, {"Move_", 30}, {"Time_", 38}};
  for (const Block& B : Blocks)
    for (int N = 1; N <= 4; ++N) {
      const std::string Name = B.Prefix + std::to_string(N);
      auto V = devicemap::Find(Name);
      ASSERT_TRUE(V) << Name;
      // Every second address is used, and the blocks adjoin: Vel_1 to Vel_4 lie at 8, 10, 12 and
      // 14, Acc_1 follows at 16, and Time_4 ends at 46, just below InfLoop at 48.
      EXPECT_EQ(V->MemAddress, B.Base + 2 * N) << Name;
      EXPECT_EQ(V->MemReadFunction, 3) << Name;
      EXPECT_EQ(V->MemWriteFunction, 6) << Name;
    }
}
