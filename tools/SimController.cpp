/*
 * Simulates a Modbus motion controller: a libmodbus register file, a permanent copy of its
 * parameters and a state machine that runs up to four motions. Requests enter through Serve, which
 * vets them, lets libmodbus answer from the register file and then carries out a save command.
 * Inputs or Start begin a program; Step moves it from start delay to movement to the next motion
 * and counts pulses into a register. Step is driven either by the controller's own thread in Run
 * or by a caller through Advance. One mutex, FLock, guards all of this state, and the log and
 * store callbacks can run while it is held, so they must not call back into the controller.
 */
#include "SimController.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace sim {

namespace {

using motion::TRow;

// How often the counter is brought up to date during a move. A start delay needs no ticks, since
// Run sleeps straight to its end.
constexpr auto Tick = std::chrono::milliseconds(10);

// Big-endian, as Modbus sends its words: 0x03 0xE8 gives 1000. The caller makes sure that both
// bytes exist.
int Word(const std::uint8_t* P) { return (P[0] << 8) | P[1]; }

std::string Hex(const std::uint8_t* P, int Len) {
  std::string S;
  // Room for a space, two digits and the terminating zero, which is the longest piece written.
  char B[4];
  for (int I = 0; I < Len; ++I) {
    std::snprintf(B, sizeof B, I ? " %02X" : "%02X", P[I]);
    S += B;
  }
  return S;
}

}  // namespace

TController::TController(TLog Log, bool OwnThread) : FLog(std::move(Log)) {
  FMap = modbus_mapping_new_start_address(0, CoilCount, 0, 0, 0, RegisterCount, 0, 0);
  if (!FMap) throw std::runtime_error("cannot allocate the register file");
  FEeprom = Factory();
  // Called without the lock, which is fine only because the thread does not exist yet. It must
  // come before the thread starts, since Run reads the state set here.
  PowerUpLocked();
  if (OwnThread) FThread = std::thread([this] { Run(); });
}

std::vector<std::uint16_t> TController::Factory() {
  // A plausible factory set: four short moves, mode 1 (once).
  std::vector<std::uint16_t> R(PermanentCount, 0);
  const int Vel[] = {1000, 2000, 1500, 500}, Move[] = {1000, 2000, -1500, 400}, Delay[] = {0, 100, 200, 500};
  for (int N = 1; N <= motion::MotionCount; ++N) {
    R[Reg(TRow::Vel, N)] = static_cast<std::uint16_t>(Vel[N - 1]);
    R[Reg(TRow::Acc, N)] = 2000;
    R[Reg(TRow::Dcc, N)] = 2000;
    // A negative travel is kept as two's complement: -1500 becomes 64036, and Step and Status cast
    // it back to a signed 16-bit value.
    R[Reg(TRow::Move, N)] = static_cast<std::uint16_t>(Move[N - 1]);
    R[Reg(TRow::Time, N)] = static_cast<std::uint16_t>(Delay[N - 1]);
  }
  R[RegMode] = 1;
  return R;
}

TController::~TController() {
  {
    // Set under the lock, so that Run cannot test FQuit, miss the notification and then sleep for
    // ever.
    std::lock_guard<std::mutex> L(FLock);
    FQuit = true;
  }
  FWake.notify_all();
  if (FThread.joinable()) FThread.join();
  // Only after the join: until then Run may still touch the register file.
  modbus_mapping_free(FMap);
}

// 0 when libmodbus may answer from the register file, else the exception.
// libmodbus itself checks counts and the bounds of the register file.
std::uint8_t TController::CheckRequest(const std::uint8_t* Req, int Len, int Header) const {
  const int Function = Req[Header];
  if (Function != 1 && Function != 3 && Function != 5 && Function != 6 && Function != 15 && Function != 16)
    return MODBUS_EXCEPTION_ILLEGAL_FUNCTION;
  // libmodbus frames these with an address and a count (or value) at least.
  if (Len < Header + 7) return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
  const int Address = Word(Req + Header + 1);
  const int Count = Word(Req + Header + 3);  // the value for functions 5 and 6
  // Half-open range: address 4 with count 2 covers 4 and 5, and a count of 0 covers nothing.
  auto Covers = [&](int A) { return A >= Address && A < Address + Count; };
  switch (Function) {
    case 5:
      // Only the EEPROM command coil is written; the output and the inputs
      // belong to the hardware.
      return Address > CoilSaveEEPROM && Address < CoilCount ? MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS : 0;
    case 15:
      for (int A = CoilSaveEEPROM + 1; A < CoilCount; ++A)
        if (Covers(A)) return MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
      return 0;
    case 6:
      if (Address == RegVersion) return MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
      // The modes are 0 to 3; see StartLocked.
      if (Address == RegMode && Count > 3) return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
      return 0;
    case 16: {
      if (Covers(RegVersion)) return MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
      // Function code, address, count and byte count take 6 bytes, then each register takes 2.
      // With the mode register two places after the first address, its value starts at Header +
      // 10. The offset means something only when Covers(RegMode) holds, and the length test keeps
      // a frame shorter than its count from being read past its end.
      const int ModeAt = Header + 6 + 2 * (RegMode - Address);
      if (Covers(RegMode) && ModeAt + 1 < Len && Word(Req + ModeAt) > 3)
        return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
      return 0;
    }
    default:  // 1 and 3: libmodbus checks them against the register file
      return 0;
  }
}

int TController::Serve(modbus_t* Ctx, const std::uint8_t* Req, int Len, bool Verbose) {
  const int Header = modbus_get_header_length(Ctx);
  if (Len < Header + 3) return 0;  // not even a function code and a CRC
  std::unique_lock<std::mutex> L(FLock);
  // Busy comes before every other check, so even a faulty request gets the busy exception. Motions
  // go on meanwhile.
  const std::uint8_t Exception = FBusy ? static_cast<std::uint8_t>(MODBUS_EXCEPTION_SLAVE_OR_SERVER_BUSY)
                                       : CheckRequest(Req, Len, Header);
  int Rc;
  if (Exception) {
    // A broadcast is never answered.
    Rc = Req[0] == 0 ? 0 : modbus_reply_exception(Ctx, Req, Exception);
  } else {
    // A stuck register accepts a write and the master gets a normal reply, but the old value is
    // put back afterwards. This comes before AfterWrite, so a save stores the stuck value. Only
    // requests are held off: Step and SetRegister still change such a register.
    std::vector<std::pair<int, std::uint16_t>> Kept;
    for (const int A : FStuck) Kept.emplace_back(A, FMap->tab_registers[A]);
    Rc = modbus_reply(Ctx, Req, Len, FMap);
    for (const auto& [A, V] : Kept) FMap->tab_registers[A] = V;
    const int Function = Req[Header];
    if (Function == 5 || Function == 15 || Function == 6 || Function == 16) AfterWrite(Function);
  }
  L.unlock();
  if (Verbose) {
    std::string Line = "request " + Hex(Req, Len);
    if (Exception) Line += " -> exception " + std::to_string(Exception);
    FLog(Line);
  }
  return Rc;
}

void TController::SetBusy(bool On) {
  std::lock_guard<std::mutex> L(FLock);
  FBusy = On;
}

void TController::AfterWrite(int Function) {
  // Looks at the coil, not at the reply's result: a write that was refused or that cleared the
  // coil leaves it 0, and nothing is stored.
  if ((Function == 5 || Function == 15) && FMap->tab_bits[CoilSaveEEPROM]) {
    // The command coil drops back once the parameters are stored.
    FEeprom.assign(FMap->tab_registers, FMap->tab_registers + PermanentCount);
    FMap->tab_bits[CoilSaveEEPROM] = 0;
    // FEeprom is already updated here, so a failing store loses the values only for later runs; a
    // power cycle in this run still brings them back.
    const std::string Failure = FStore ? FStore(FEeprom) : std::string();
    FLog(Failure.empty() ? "EEPROM: parameters stored"
                         : "EEPROM: parameters stored for this run only: " + Failure);
  }
}

// The caller holds FLock, except in the constructor. Any running motion ends without a log line,
// and register changes that were not saved are lost.
void TController::PowerUpLocked() {
  FPhase = phIdle;
  std::fill(FMap->tab_registers, FMap->tab_registers + RegisterCount, 0);
  std::copy(FEeprom.begin(), FEeprom.end(), FMap->tab_registers);
  // After the copy, so that a stored image cannot change the version.
  FMap->tab_registers[RegVersion] = FirmwareVersion;
  // The inputs are switches outside the controller: they stay as they are.
  FMap->tab_bits[CoilSaveEEPROM] = 0;
  FMap->tab_bits[CoilOutput] = 0;
  FWake.notify_all();
}

std::vector<std::uint16_t> TController::Permanent() {
  std::lock_guard<std::mutex> L(FLock);
  return FEeprom;
}

void TController::SetPermanent(const std::vector<std::uint16_t>& Values) {
  // Checked before anything changes, so a wrong size leaves memory and motion as they were. A
  // right size acts like a power cycle with the new contents; FStore is not called.
  if (Values.size() != static_cast<std::size_t>(PermanentCount))
    throw std::invalid_argument("the permanent memory holds " + std::to_string(PermanentCount) +
                                " registers");
  std::lock_guard<std::mutex> L(FLock);
  FEeprom = Values;
  PowerUpLocked();
}

void TController::SetStore(TStore Store) {
  std::lock_guard<std::mutex> L(FLock);
  FStore = std::move(Store);
}

void TController::PowerCycle() {
  std::lock_guard<std::mutex> L(FLock);
  PowerUpLocked();
}

// N runs from 1 to 4 and is not checked. Input 1 starts on its rising edge only, so holding it on
// does not restart a finished program; input 2 stops whenever it is set on.
void TController::SetInput(int N, bool On) {
  std::lock_guard<std::mutex> L(FLock);
  const bool Was = FMap->tab_bits[CoilInput1 + N - 1];
  FMap->tab_bits[CoilInput1 + N - 1] = On;
  if (N == 1 && On && !Was) StartLocked(std::chrono::steady_clock::now());
  if (N == 2 && On) StopLocked("stop input");
}

void TController::Start() { Start(std::chrono::steady_clock::now()); }

void TController::Start(std::chrono::steady_clock::time_point Now) {
  std::lock_guard<std::mutex> L(FLock);
  StartLocked(Now);
}

// One call completes at most one motion, so after a large jump in Now it takes several calls to
// catch up.
void TController::Advance(std::chrono::steady_clock::time_point Now) {
  std::lock_guard<std::mutex> L(FLock);
  Step(Now);
}

bool TController::Idle() {
  std::lock_guard<std::mutex> L(FLock);
  return FPhase == phIdle;
}

void TController::Stop() {
  std::lock_guard<std::mutex> L(FLock);
  StopLocked("stop command");
}

// Bypasses the checks made on requests: the address must be valid, and even the version or a mode
// above 3 can be set.
void TController::SetRegister(int Address, std::uint16_t Value) {
  std::lock_guard<std::mutex> L(FLock);
  FMap->tab_registers[Address] = Value;
}

void TController::SetStuck(int Address, bool On) {
  std::lock_guard<std::mutex> L(FLock);
  if (On)
    FStuck.insert(Address);
  else
    FStuck.erase(Address);
}

std::uint16_t TController::GetRegister(int Address) {
  std::lock_guard<std::mutex> L(FLock);
  return FMap->tab_registers[Address];
}

bool TController::GetCoil(int Address) {
  std::lock_guard<std::mutex> L(FLock);
  return FMap->tab_bits[Address] != 0;
}

std::string TController::Status() {
  std::lock_guard<std::mutex> L(FLock);
  const auto* R = FMap->tab_registers;
  const auto* B = FMap->tab_bits;
  auto Motion = [](const std::uint16_t* Regs, int N) {
    std::ostringstream S;
    S << "motion " << N << ": travel " << static_cast<std::int16_t>(Regs[Reg(TRow::Move, N)]) << ", speed "
      << Regs[Reg(TRow::Vel, N)] << ", acc " << Regs[Reg(TRow::Acc, N)] << ", dcc " << Regs[Reg(TRow::Dcc, N)]
      << ", delay " << Regs[Reg(TRow::Time, N)] << " ms";
    return S.str();
  };
  std::ostringstream S;
  // FProgram[FIndex] may be read only while a program runs: after the last motion FIndex equals
  // the program's size.
  S << "mode " << R[RegMode] << ", inputs " << int(B[CoilInput1]) << int(B[CoilInput1 + 1])
    << int(B[CoilInput1 + 2]) << int(B[CoilInput1 + 3]) << ", output " << int(B[CoilOutput]) << ", counter "
    << R[RegCounter] << ", "
    << (FPhase == phIdle ? std::string("idle")
                         : "running motion " + std::to_string(FProgram[FIndex]) +
                               (FPhase == phDelay ? " (start delay)" : " (moving)"));
  for (int N = 1; N <= motion::MotionCount; ++N) S << "\n  " << Motion(R, N);

  // What a power cycle would bring back, where it is not what runs now.
  const std::uint16_t* E = FEeprom.data();
  // Marks the registers already compared in the mode and motion lines, so that the last loop lists
  // only the others.
  std::vector<bool> Shown(PermanentCount, false);
  Shown[RegMode] = true;
  if (E[RegMode] != R[RegMode]) S << "\n  permanent: mode " << E[RegMode];
  for (int N = 1; N <= motion::MotionCount; ++N) {
    bool Differs = false;
    for (const motion::TRowInfo& Row : motion::Rows()) {
      Differs = Differs || E[Reg(Row.Row, N)] != R[Reg(Row.Row, N)];
      Shown[Reg(Row.Row, N)] = true;
    }
    if (Differs) S << "\n  permanent: " << Motion(E, N);
  }
  for (int A = 0; A < PermanentCount; ++A)
    if (!Shown[A] && E[A] != R[A]) S << "\n  permanent: register " << A << " = " << E[A];
  return S.str();
}

int TController::SelectedMotion() const {
  // Input 3 is the low bit, input 4 the high bit of the motion number.
  return 1 + (FMap->tab_bits[CoilInput1 + 2] ? 1 : 0) + (FMap->tab_bits[CoilInput1 + 3] ? 2 : 0);
}

void TController::StartLocked(std::chrono::steady_clock::time_point Now) {
  if (FMap->tab_bits[CoilInput1 + 1]) {
    FLog("start ignored: stop input 2 is on");
    return;
  }
  if (FPhase != phIdle) return;
  const int Mode = FMap->tab_registers[RegMode];
  // Mode 0 repeats the selected motion, 1 runs it once, 2 runs all four once, 3 repeats all four.
  // A value above 3, set through SetRegister, runs like mode 2.
  if (Mode <= 1)
    FProgram = {SelectedMotion()};
  else
    FProgram = {1, 2, 3, 4};
  FRepeat = Mode == 0 || Mode == 3;
  FIndex = 0;
  FRoundMoved = false;
  FLog("start: mode " + std::to_string(Mode));
  BeginMotion(Now);
  FWake.notify_all();
}

void TController::StopLocked(const char* Why) {
  // Nothing to stop, so nothing is logged. Otherwise the motion ends at once, without its
  // deceleration, and the counter keeps the pulses counted so far.
  if (FPhase == phIdle) return;
  FPhase = phIdle;
  FMap->tab_bits[CoilOutput] = 0;
  FLog(std::string("stopped by ") + Why + ", counter " + std::to_string(FMap->tab_registers[RegCounter]));
  FWake.notify_all();
}

void TController::BeginMotion(std::chrono::steady_clock::time_point Now) {
  const int N = FProgram[FIndex];
  FPhase = phDelay;
  FMotionStart = Now;
  // Kept for the profile built when the delay ends, so that a write to the delay register in
  // between cannot make the profile disagree with FPhaseEnd. Travel, speed and ramps are read only
  // then, so writes to them during the delay still count.
  FDelayMs = FMap->tab_registers[Reg(TRow::Time, N)];
  FPhaseEnd = Now + std::chrono::milliseconds(FMap->tab_registers[Reg(TRow::Time, N)]);
  FMap->tab_bits[CoilOutput] = 0;
}

void TController::NextMotion(std::chrono::steady_clock::time_point Now) {
  FMap->tab_bits[CoilOutput] = 0;
  if (++FIndex == FProgram.size()) {
    // A repeating program that moved nothing in a whole round would spin.
    if (!FRepeat || !FRoundMoved) {
      FPhase = phIdle;
      FLog("done, counter " + std::to_string(FMap->tab_registers[RegCounter]));
      return;
    }
    FIndex = 0;
    FRoundMoved = false;
    // A repeated single motion reads inputs 3 and 4 anew each round, so the selection can change
    // without a new start.
    if (FProgram.size() == 1) FProgram[0] = SelectedMotion();
  }
  BeginMotion(Now);
}

void TController::Step(std::chrono::steady_clock::time_point Now) {
  // Each phase ends when the profile says, not at the tick that sees it, so
  // a slow tick does not stretch the program.
  if (FPhase == phDelay && Now >= FPhaseEnd) {
    const int N = FProgram[FIndex];
    auto Value = [&](TRow Row) { return static_cast<double>(FMap->tab_registers[Reg(Row, N)]); };
    FProfile = motion::TKinematics(
        {static_cast<double>(static_cast<std::int16_t>(FMap->tab_registers[Reg(TRow::Move, N)])),
         Value(TRow::Vel), Value(TRow::Acc), Value(TRow::Dcc), FDelayMs});
    if (FProfile.Skipped()) {
      // The next delay counts from the end of this one, not from Now, so a skipped motion still
      // takes exactly its delay.
      NextMotion(FPhaseEnd);
      return;
    }
    FPhase = phMove;
    FEmitted = 0;
    FRoundMoved = true;
    FMap->tab_bits[CoilOutput] = 1;
    FLog("motion " + std::to_string(N) + " moving");
  }
  if (FPhase != phMove) return;
  // Measured from the start of the delay, which the profile includes.
  const double T = std::chrono::duration<double>(Now - FMotionStart).count();
  const bool Done = T >= FProfile.Total();
  // The last pulse is not lost to rounding.
  const auto Pulses = Done ? static_cast<std::int64_t>(std::llround(FProfile.DistanceAt(T)))
                           : static_cast<std::int64_t>(std::floor(FProfile.DistanceAt(T)));
  // Adds only the pulses since the last step: distances of 10.4 and then 12.9 add 10, then 2. The
  // counter wraps at 16 bits, so 5 pulses backwards from 0 give 65531.
  FMap->tab_registers[RegCounter] = static_cast<std::uint16_t>(FMap->tab_registers[RegCounter] +
                                                               FProfile.Direction() * (Pulses - FEmitted));
  FEmitted = Pulses;
  if (Done)
    NextMotion(FMotionStart + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(FProfile.Total())));
}

void TController::Run() {
  // The lock is released only inside the waits, which is when requests and commands get in.
  std::unique_lock<std::mutex> L(FLock);
  while (!FQuit) {
    if (FPhase == phIdle) {
      FWake.wait(L);  // nothing runs: sleep until a start or the end
      continue;
    }
    const auto Now = std::chrono::steady_clock::now();
    Step(Now);
    if (FPhase == phDelay)
      FWake.wait_until(L, FPhaseEnd);
    else if (FPhase == phMove)
      FWake.wait_until(L, Now + Tick);
  }
}

}  // namespace sim
