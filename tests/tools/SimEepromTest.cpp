// The simulated controller's two memories: Modbus writes change the working
// values, coil 0 copies them to the permanent memory, a power cycle brings
// the permanent memory back; and --eeprom keeps it in a file across runs.

#include <gtest/gtest.h>
#include <modbus/modbus.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/PtyPair.h"
#include "tests/common/WireCRC.h"
#include "tests/support/TestSupport.h"
#include "tools/SimController.h"
#include "tools/SimEepromFile.h"

using motion::TRow;
using namespace std::chrono_literals;

namespace {

using TFrame = std::vector<std::uint8_t>;

std::uint8_t Hi(int V) { return static_cast<std::uint8_t>((V >> 8) & 0xFF); }
std::uint8_t Lo(int V) { return static_cast<std::uint8_t>(V & 0xFF); }

TFrame WriteRegister(int Address, int Value) {
  return {0xF7, 0x06, Hi(Address), Lo(Address), Hi(Value), Lo(Value)};
}

// The controller's Modbus side on a pseudo-terminal: requests go straight to
// Serve, the answers come back on the master.
class TWire {
 public:
  TWire() {
    if (!FPty.Valid()) throw std::runtime_error("no pseudo-terminal");
    FCtx = modbus_new_rtu(FPty.SlavePath().c_str(), 9600, 'N', 8, 1);
    if (!FCtx || modbus_set_slave(FCtx, 247) != 0 || modbus_connect(FCtx) != 0)
      throw std::runtime_error(std::string("libmodbus: ") + modbus_strerror(errno));
  }
  ~TWire() {
    modbus_close(FCtx);
    modbus_free(FCtx);
  }

  // The answer to Frame (its CRC appended here), or what came of it in 2 s.
  TFrame Ask(sim::TController& C, const TFrame& Frame) {
    const TFrame Req = testsupport::WithWireCRC(Frame);
    C.Serve(FCtx, Req.data(), static_cast<int>(Req.size()), false);
    // A write's answer is 8 bytes, an exception's 5.
    TFrame Out;
    std::uint8_t Buf[64];
    const auto Deadline = std::chrono::steady_clock::now() + 2s;
    while (Out.size() < 8 && !(Out.size() == 5 && (Out[1] & 0x80))) {
      const auto Left =
          std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
      pollfd P{FPty.Master(), POLLIN, 0};
      if (Left.count() <= 0 || poll(&P, 1, static_cast<int>(Left.count())) != 1) break;
      const ssize_t N = read(FPty.Master(), Buf, sizeof Buf);
      if (N <= 0) break;
      Out.insert(Out.end(), Buf, Buf + N);
    }
    return Out;
  }

  // Frame answered as a write that went through.
  void Write(sim::TController& C, const TFrame& Frame) {
    const TFrame A = Ask(C, Frame);
    ASSERT_EQ(A.size(), 8u) << "function " << int(Frame[1]);
    EXPECT_EQ(A[1], Frame[1]);
  }

 private:
  testsupport::TPtyPair FPty;
  modbus_t* FCtx = nullptr;
};

const int Vel1 = sim::Reg(TRow::Vel, 1);
const int Move3 = sim::Reg(TRow::Move, 3);
const int Time4 = sim::Reg(TRow::Time, 4);

struct TStoreCase {
  const char* Name;
  TFrame Command;
  bool Stores;
};

const TStoreCase StoreCases[] = {
    {"Function5On", {0xF7, 0x05, 0x00, 0x00, 0xFF, 0x00}, true},
    {"Function15On", {0xF7, 0x0F, 0x00, 0x00, 0x00, 0x01, 0x01, 0x01}, true},
    {"Function5Off", {0xF7, 0x05, 0x00, 0x00, 0x00, 0x00}, false},
    {"Function15Off", {0xF7, 0x0F, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00}, false},
};

void PrintTo(const TStoreCase& C, std::ostream* Os) { *Os << C.Name; }

class StoreThenPowerCycle : public testing::TestWithParam<TStoreCase> {};

}  // namespace

// Values written, the command coil written, more values written, the power
// cycled: what the store saw comes back, whatever came after it is gone,
// and nothing survives a command that stored nothing.
TEST_P(StoreThenPowerCycle, BringsBackWhatWasStored) {
  std::vector<std::string> Log;
  sim::TController C([&Log](const std::string& L) { Log.push_back(L); }, false);
  TWire Wire;
  const std::vector<std::uint16_t> Factory = sim::TController::Factory();
  ASSERT_EQ(C.Permanent(), Factory);

  Wire.Write(C, WriteRegister(Vel1, 4321));
  Wire.Write(C, WriteRegister(Move3, 0xFC18));  // -1000
  Wire.Write(C, WriteRegister(sim::RegMode, 3));
  Wire.Write(C, GetParam().Command);
  EXPECT_FALSE(C.GetCoil(sim::CoilSaveEEPROM));
  // After the store: a block write over motion 4's delay, and the counter.
  Wire.Write(C, {0xF7, 0x10, Hi(Time4), Lo(Time4), 0x00, 0x01, 0x02, 0x03, 0xE7});
  Wire.Write(C, WriteRegister(Vel1, 99));
  Wire.Write(C, WriteRegister(sim::RegCounter, 555));

  C.PowerCycle();
  const bool Stored = GetParam().Stores;
  EXPECT_EQ(C.GetRegister(Vel1), Stored ? 4321 : Factory[Vel1]);
  EXPECT_EQ(C.GetRegister(Move3), Stored ? 0xFC18 : Factory[Move3]);
  EXPECT_EQ(C.GetRegister(sim::RegMode), Stored ? 3 : Factory[sim::RegMode]);
  EXPECT_EQ(C.GetRegister(Time4), Factory[Time4]);
  EXPECT_EQ(C.GetRegister(sim::RegCounter), 0);
  EXPECT_EQ(C.GetRegister(sim::RegVersion), sim::FirmwareVersion);
  EXPECT_EQ(std::count(Log.begin(), Log.end(), "EEPROM: parameters stored"), Stored ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Commands, StoreThenPowerCycle, testing::ValuesIn(StoreCases),
                         [](const testing::TestParamInfo<TStoreCase>& I) {
                           return std::string(I.param.Name);
                         });

// A store hands the permanent memory to the file keeper; a failure there is
// logged, and the run still has the values.
TEST(SimEeprom, StoreReachesTheKeeperAndItsFailureIsLogged) {
  std::vector<std::string> Log;
  sim::TController C([&Log](const std::string& L) { Log.push_back(L); }, false);
  std::vector<std::vector<std::uint16_t>> Kept;
  std::string Failure;
  C.SetStore([&](const std::vector<std::uint16_t>& V) {
    Kept.push_back(V);
    return Failure;
  });
  TWire Wire;
  Wire.Write(C, WriteRegister(Vel1, 1234));
  Wire.Write(C, StoreCases[0].Command);
  ASSERT_EQ(Kept.size(), 1u);
  EXPECT_EQ(Kept[0], C.Permanent());
  EXPECT_EQ(Kept[0][Vel1], 1234);

  Failure = "disk full";
  Wire.Write(C, WriteRegister(Vel1, 777));
  Wire.Write(C, StoreCases[0].Command);
  ASSERT_EQ(Kept.size(), 2u);
  EXPECT_EQ(Log.back(), "EEPROM: parameters stored for this run only: disk full");
  C.PowerCycle();
  EXPECT_EQ(C.GetRegister(Vel1), 777);
}

// A power cycle in the middle of a move stops it; status tells the two
// memories apart only while they differ.
TEST(SimEeprom, PowerCycleStopsTheMotionAndStatusShowsThePermanentMemory) {
  sim::TController C([](const std::string&) {}, false);
  const auto Start = std::chrono::steady_clock::now();
  C.Start(Start);
  C.Advance(Start + 300ms);
  ASSERT_TRUE(C.GetCoil(sim::CoilOutput));
  ASSERT_NE(C.GetRegister(sim::RegCounter), 0);
  C.PowerCycle();
  EXPECT_TRUE(C.Idle());
  EXPECT_FALSE(C.GetCoil(sim::CoilOutput));
  EXPECT_EQ(C.GetRegister(sim::RegCounter), 0);
  EXPECT_EQ(C.Status().find("permanent"), std::string::npos) << C.Status();

  C.SetRegister(sim::RegMode, 2);
  C.SetRegister(Move3, 7);
  C.SetRegister(1, 5);  // unused, still kept
  const std::string S = C.Status();
  EXPECT_NE(S.find("\n  permanent: mode 1"), std::string::npos) << S;
  EXPECT_NE(S.find("\n  permanent: motion 3: travel -1500, speed 1500"), std::string::npos) << S;
  EXPECT_NE(S.find("\n  permanent: register 1 = 0"), std::string::npos) << S;
  for (const char* Same : {"permanent: motion 1", "permanent: motion 2", "permanent: motion 4"})
    EXPECT_EQ(S.find(Same), std::string::npos) << S;
}

// A stuck register answers the write and keeps its value; the others take theirs.
TEST(SimEeprom, StuckRegisterKeepsItsValue) {
  sim::TController C([](const std::string&) {}, false);
  TWire Wire;
  C.SetStuck(Move3, true);
  Wire.Write(C, {0xF7, 0x10, Hi(Move3 - 1), Lo(Move3 - 1), 0x00, 0x02, 0x04, 0x00, 0x11, 0x00, 0x22});
  EXPECT_EQ(C.GetRegister(Move3 - 1), 0x11);
  EXPECT_EQ(C.GetRegister(Move3), sim::TController::Factory()[Move3]);
  C.SetStuck(Move3, false);
  Wire.Write(C, WriteRegister(Move3, 0x33));
  EXPECT_EQ(C.GetRegister(Move3), 0x33);
}

namespace {

std::string TempDir() {
  std::string T = testing::TempDir() + "tarnvik-eeprom-XXXXXX";
  if (!mkdtemp(T.data())) throw std::runtime_error("mkdtemp failed");
  return T;
}

std::string Slurp(const std::string& Path) {
  std::ifstream In(Path);
  std::stringstream S;
  S << In.rdbuf();
  return S.str();
}

// A valid file's text with line Address replaced (or dropped when Line is empty).
std::string FileWith(const std::vector<std::uint16_t>& Values, int Address, const std::string& Line) {
  std::string Text = "tarnvik-sim eeprom\n";
  for (int A = 0; A < static_cast<int>(Values.size()); ++A)
    Text += A == Address ? (Line.empty() ? "" : Line + "\n")
                         : std::to_string(A) + " " + std::to_string(Values[A]) + "\n";
  return Text;
}

}  // namespace

TEST(SimEepromFile, SavedFileLoadsBackAndNoFileIsNone) {
  const std::string Dir = TempDir();
  const sim::TEepromFile F(Dir + "/eeprom");
  EXPECT_FALSE(F.Load().has_value());
  EXPECT_EQ(F.CheckWritable(), "");
  std::vector<std::uint16_t> V = sim::TController::Factory();
  V[Vel1] = 65535;
  V[Move3] = 0x8000;
  V[0] = 1;
  EXPECT_EQ(F.Save(V), "");
  EXPECT_EQ(F.Load(), V);
  // Written again over the old one, nothing left beside it.
  V[Vel1] = 3;
  EXPECT_EQ(F.Save(V), "");
  EXPECT_EQ(F.Load(), V);
  std::remove(F.Path().c_str());
  EXPECT_EQ(rmdir(Dir.c_str()), 0) << "a temporary file was left behind";

  EXPECT_NE(sim::TEepromFile("/nonexistent/dir/eeprom").CheckWritable(), "");
  EXPECT_NE(sim::TEepromFile("/nonexistent/dir/eeprom").Save(V), "");
}

TEST(SimEepromFile, BadFileIsRefusedNamingTheLine) {
  const std::vector<std::uint16_t> V = sim::TController::Factory();
  struct TCase {
    std::string Text;
    std::string Message;
  };
  const TCase Cases[] = {
      {"", "empty, not a permanent memory file"},
      {"# nothing but a comment\n", "empty, not a permanent memory file"},
      {"[Program]\nVel_1=5\n", "line 1: not a permanent memory file"},
      {FileWith(V, 7, ""), "register 7 is missing"},
      {FileWith(V, 7, "7 65536"), "line 9: '65536' is not a register value 0..65535"},
      {FileWith(V, 7, "7 -1"), "line 9: '-1' is not a register value"},
      {FileWith(V, 7, "7 x"), "line 9: 'x' is not a register value"},
      {FileWith(V, 7, "49 0"), "line 9: '49' is not a register 0..48"},
      {FileWith(V, 7, "7"), "line 9: expected ADDRESS VALUE, found '7'"},
      {FileWith(V, 7, "7 0 0"), "line 9: expected ADDRESS VALUE"},
      {FileWith(V, 7, "6 0"), "line 9: register 6 given twice"},
      {FileWith(V, sim::RegMode, "48 4"), "line 50: mode 4 is not 0..3"},
  };
  const std::string Dir = TempDir();
  const std::string Path = Dir + "/eeprom";
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Text);
    std::ofstream(Path) << C.Text;
    try {
      sim::TEepromFile(Path).Load();
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& E) {
      EXPECT_NE(std::string(E.what()).find(Path + ": " + C.Message), std::string::npos) << E.what();
    }
  }
  // Comments and blank lines are no problem.
  std::ofstream(Path) << "# kept by hand\n\n" << FileWith(V, 3, "3 9   # an unused one");
  std::vector<std::uint16_t> Expected = V;
  Expected[3] = 9;
  EXPECT_EQ(sim::TEepromFile(Path).Load(), Expected);
  std::remove(Path.c_str());
  rmdir(Dir.c_str());
}

namespace {

bool HavePeers() { return access(testsupport::SimulatorPath().c_str(), X_OK) == 0; }

// A master on the simulator's port, as the program would be.
class TMaster {
 public:
  explicit TMaster(const std::string& Port) : FCtx(modbus_new_rtu(Port.c_str(), 9600, 'N', 8, 1)) {
    if (!FCtx || modbus_set_slave(FCtx, 247) != 0 || modbus_connect(FCtx) != 0)
      throw std::runtime_error(std::string("libmodbus: ") + modbus_strerror(errno));
    modbus_set_response_timeout(FCtx, 2, 0);
  }
  ~TMaster() {
    modbus_close(FCtx);
    modbus_free(FCtx);
  }
  modbus_t* operator*() const { return FCtx; }

 private:
  modbus_t* FCtx;
};

}  // namespace

// Through the real simulator: what one run stores, the next run with the
// same --eeprom file starts with; a bad file stops the start and stays.
TEST(SimEepromFile, SimulatorKeepsThePermanentMemoryAcrossRuns) {
  if (!HavePeers()) GTEST_SKIP() << "tarnvik-sim is not built";
  const std::string Dir = TempDir();
  const std::string Path = Dir + "/eeprom";
  {
    testsupport::TSimulator Sim(false, {"--eeprom", Path});
    TMaster M(Sim.Port());
    ASSERT_EQ(modbus_write_register(*M, Vel1, 2468), 1);
    ASSERT_EQ(modbus_write_register(*M, sim::RegMode, 0), 1);
    ASSERT_EQ(modbus_write_bit(*M, sim::CoilSaveEEPROM, 1), 1);
    ASSERT_TRUE(Sim.WaitForLine("EEPROM: parameters stored", 10s));
    // Unstored, and so lost with the run.
    ASSERT_EQ(modbus_write_register(*M, Move3, 11), 1);
    Sim.WriteLine("quit");
    EXPECT_EQ(Sim.WaitExit(10s), 0);
  }
  {
    testsupport::TSimulator Sim(false, {"--eeprom", Path});
    TMaster M(Sim.Port());
    std::uint16_t Got[2] = {};
    ASSERT_EQ(modbus_read_registers(*M, Vel1, 1, Got), 1);
    ASSERT_EQ(modbus_read_registers(*M, sim::RegMode, 1, Got + 1), 1);
    EXPECT_EQ(Got[0], 2468);
    EXPECT_EQ(Got[1], 0);
    ASSERT_EQ(modbus_read_registers(*M, Move3, 1, Got), 1);
    EXPECT_EQ(Got[0], sim::TController::Factory()[Move3]);
  }

  std::ofstream(Path, std::ios::app) << "48 1\n";
  const std::string Bad = Slurp(Path);
  testsupport::TChildProcess::TOptions O;
  O.ReadyText.clear();
  O.MergeStderr = true;
  testsupport::TChildProcess Sim({testsupport::SimulatorPath(), "--link", "", "--eeprom", Path}, O);
  std::string Line;
  EXPECT_TRUE(Sim.WaitForLine("tarnvik-sim: ", 10s, &Line));
  EXPECT_NE(Line.find(Path + ": line "), std::string::npos) << Line;
  EXPECT_NE(Line.find("register 48 given twice"), std::string::npos) << Line;
  const int Status = Sim.WaitExit(10s);
  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) != 0) << Status;
  EXPECT_EQ(Slurp(Path), Bad);
  std::remove(Path.c_str());
  rmdir(Dir.c_str());
}
