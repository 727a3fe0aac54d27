// Proves the test-support library against both peers, with libmodbus as an
// independent master: if these fail, end-to-end failures are not the stack's.
#include <gtest/gtest.h>
#include <modbus/modbus.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <vector>

#include "tests/support/TestSupport.h"

using namespace testsupport;

namespace {

struct TModbusDeleter {
  void operator()(modbus_t* Ctx) const {
    modbus_close(Ctx);
    modbus_free(Ctx);
  }
};
using TMaster = std::unique_ptr<modbus_t, TModbusDeleter>;

TMaster Connect(const std::string& Port, int TimeoutMs = 1000) {
  modbus_t* Ctx = modbus_new_rtu(Port.c_str(), 9600, 'N', 8, 1);
  if (!Ctx) throw std::runtime_error("modbus_new_rtu failed");
  TMaster M(Ctx);
  modbus_set_slave(Ctx, 247);
  modbus_set_response_timeout(Ctx, 0, static_cast<std::uint32_t>(TimeoutMs) * 1000);
  if (modbus_connect(Ctx) != 0)
    throw std::runtime_error("cannot open " + Port + ": " + modbus_strerror(errno));
  return M;
}

class SupportSelfTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(MissingPeers(), ""); }
};

}  // namespace

TEST_F(SupportSelfTest, PymodbusSlaveServesItsDocumentedContents) {
  TVirtualSerialPair Pair;
  TPymodbusSlave Slave(Pair.EndA());
  TMaster M = Connect(Pair.EndB());

  std::uint16_t Regs[3] = {};
  ASSERT_EQ(modbus_read_registers(M.get(), 253, 3, Regs), 3) << modbus_strerror(errno);
  EXPECT_EQ(Regs[0], 1253);
  EXPECT_EQ(Regs[1], 12);
  EXPECT_EQ(Regs[2], 1255);
  std::uint8_t Coils[4] = {};
  ASSERT_EQ(modbus_read_bits(M.get(), 0, 4, Coils), 4);
  // coil k is on when k % 3 == 1
  EXPECT_EQ((std::vector<int>{Coils[0], Coils[1], Coils[2], Coils[3]}), (std::vector<int>{0, 1, 0, 0}));
  EXPECT_EQ(modbus_read_input_registers(M.get(), 299, 1, Regs), 1);
  EXPECT_EQ(Regs[0], 2299);
  EXPECT_EQ(modbus_read_registers(M.get(), 300, 1, Regs), -1);
  EXPECT_EQ(errno, EMBXILADD);
}

TEST_F(SupportSelfTest, SilentSlaveNeverAnswers) {
  TVirtualSerialPair Pair;
  TPymodbusSlave Slave(Pair.EndA(), true);
  TMaster M = Connect(Pair.EndB(), 300);
  std::uint16_t Reg = 0;
  EXPECT_EQ(modbus_read_registers(M.get(), 254, 1, &Reg), -1);
  EXPECT_EQ(errno, ETIMEDOUT);
}

TEST_F(SupportSelfTest, SimulatorServesTheDeviceMapAndCountsPulses) {
  TSimulator Sim;
  TMaster M = Connect(Sim.Port());

  std::uint16_t Reg = 0;
  ASSERT_EQ(modbus_read_registers(M.get(), 254, 1, &Reg), 1) << modbus_strerror(errno);
  EXPECT_EQ(Reg, 12);
  // Exceptions: a read-only register, a mode out of range, an unknown function.
  EXPECT_EQ(modbus_write_register(M.get(), 254, 13), -1);
  EXPECT_EQ(errno, EMBXILADD);
  EXPECT_EQ(modbus_write_register(M.get(), 48, 4), -1);
  EXPECT_EQ(errno, EMBXILVAL);
  EXPECT_EQ(modbus_read_input_registers(M.get(), 0, 1, &Reg), -1);
  EXPECT_EQ(errno, EMBXILFUN);

  // Motion 1 (inputs 3 and 4 off): 300 pulses backwards, fast, no ramps.
  const std::uint16_t Profile[] = {60000, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(modbus_write_registers(M.get(), 8, 1, Profile), 1);
  ASSERT_EQ(modbus_write_register(M.get(), 16, 0), 1);
  ASSERT_EQ(modbus_write_register(M.get(), 24, 0), 1);
  ASSERT_EQ(modbus_write_register(M.get(), 32, static_cast<std::uint16_t>(-300)), 1);
  ASSERT_EQ(modbus_write_register(M.get(), 40, 0), 1);
  ASSERT_EQ(modbus_write_register(M.get(), 48, 1), 1);
  ASSERT_EQ(modbus_write_register(M.get(), 224, 1000), 1);
  Sim.WriteLine("in 1 on");
  ASSERT_TRUE(Sim.WaitForLine("done", 5s));
  ASSERT_EQ(modbus_read_registers(M.get(), 224, 1, &Reg), 1);
  EXPECT_EQ(Reg, 700);
  std::uint8_t Bits[6] = {};
  ASSERT_EQ(modbus_read_bits(M.get(), 0, 6, Bits), 6);
  EXPECT_EQ(Bits[1], 0);  // output off after the move
  EXPECT_EQ(Bits[2], 1);  // input 1 as switched
}

// The end of the child's output ends the wait: it does not sit out the
// start-up bound (a minute here, so that a loaded machine stays far from it).
TEST(ChildProcess, FailsFastWhenTheChildEndsWithoutBeingReady) {
  TChildProcess::TOptions Options;
  Options.StartBound = 60s;
  const auto Start = std::chrono::steady_clock::now();
  EXPECT_THROW(TChildProcess({"/bin/sh", "-c", "echo starting; exit 3"}, Options), std::runtime_error);
  EXPECT_LT(std::chrono::steady_clock::now() - Start, 30s);
}
