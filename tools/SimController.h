#pragma once

#include <modbus/modbus.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/model/Kinematics.h"
#include "app/model/MotionModel.h"

namespace sim {

// The controller's memory as the device map sees it.
constexpr int CoilSaveEEPROM = 0;
constexpr int CoilOutput = 1;
constexpr int CoilInput1 = 2;  // inputs 1..4 are coils 2..5
constexpr int CoilCount = 6;
constexpr int RegisterCount = 256;
inline const int RegMode = motion::Mode().Register;
constexpr int RegCounter = 224;
constexpr int RegVersion = 254;
constexpr std::uint16_t FirmwareVersion = 12;  // ver. 1.2
// Registers 0..48 (the motions and the mode) are what the EEPROM keeps.
inline const int PermanentCount = RegMode + 1;

// The register of row Row of motion N (1..4).
inline int Reg(motion::TRow Row, int N) { return motion::Register(Row, N); }

// A small pulse motion controller: a register file served over Modbus and a
// motion runner that emits pulses into the counter while a program runs.
// All state sits behind one mutex shared by the Modbus server, the motion
// thread and the console.
class TController {
 public:
  using TLog = std::function<void(const std::string&)>;
  // Called with the permanent memory each time it is stored; the reason
  // when it could not be kept, else empty.
  using TStore = std::function<std::string(const std::vector<std::uint16_t>&)>;

  // Without its own thread the motion advances only through Advance, on a
  // clock the caller keeps.
  explicit TController(TLog Log, bool OwnThread = true);
  ~TController();
  TController(const TController&) = delete;
  TController& operator=(const TController&) = delete;

  // Answers one request that libmodbus received (normal or exception
  // answer); returns what libmodbus returned for the answer.
  int Serve(modbus_t* Ctx, const std::uint8_t* Req, int Len, bool Verbose);

  void SetInput(int N, bool On);
  // Start as on a rising edge of input 1; stop as input 2 does.
  void Start();
  void Start(std::chrono::steady_clock::time_point Now);
  void Stop();
  void Advance(std::chrono::steady_clock::time_point Now);
  bool Idle();
  void SetRegister(int Address, std::uint16_t Value);
  // A busy controller refuses every request (exception 6, device busy).
  void SetBusy(bool On);
  // A stuck holding register answers writes over the line but keeps its
  // value, as a faulty cell would.
  void SetStuck(int Address, bool On);
  std::uint16_t GetRegister(int Address);
  bool GetCoil(int Address);
  std::string Status();

  // The factory's permanent memory (PermanentCount registers).
  static std::vector<std::uint16_t> Factory();
  std::vector<std::uint16_t> Permanent();
  // Replaces the permanent memory and powers up from it.
  void SetPermanent(const std::vector<std::uint16_t>& Values);
  void SetStore(TStore Store);
  // Switched off and on: the motion stops, the counter and the unused
  // registers read 0, registers 0..48 come from the permanent memory.
  void PowerCycle();

 private:
  enum TPhase { phIdle, phDelay, phMove };

  std::uint8_t CheckRequest(const std::uint8_t* Req, int Len, int Header) const;
  void AfterWrite(int Function);
  void PowerUpLocked();
  void StartLocked(std::chrono::steady_clock::time_point Now);
  void StopLocked(const char* Why);
  void BeginMotion(std::chrono::steady_clock::time_point Now);
  void NextMotion(std::chrono::steady_clock::time_point Now);
  void Step(std::chrono::steady_clock::time_point Now);
  int SelectedMotion() const;
  void Run();

  TLog FLog;
  std::mutex FLock;
  bool FBusy = false;
  std::condition_variable FWake;
  modbus_mapping_t* FMap;
  std::vector<std::uint16_t> FEeprom;
  TStore FStore;
  std::set<int> FStuck;

  // Motion state.
  bool FQuit = false;
  TPhase FPhase = phIdle;
  std::vector<int> FProgram;
  std::size_t FIndex = 0;
  bool FRepeat = false;
  bool FRoundMoved = false;
  // The motion began (its delay included) at FMotionStart; it follows FProfile.
  std::chrono::steady_clock::time_point FMotionStart, FPhaseEnd;
  double FDelayMs = 0;
  motion::TKinematics FProfile{{}};
  std::int64_t FEmitted = 0;

  std::thread FThread;
};

}  // namespace sim
