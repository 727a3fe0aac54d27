#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <thread>

#include "SimFaults.h"

namespace sim {

// The virtual serial line: two pseudo-terminals joined back to back. The
// controller's Modbus server opens one slave end, the user's program the
// other; the relay copies bytes between the two masters, optionally paced
// at the line's real speed.
class TRelay {
 public:
  // ByteTime 0: bytes pass at once.
  explicit TRelay(std::chrono::nanoseconds ByteTime);
  ~TRelay();
  TRelay(const TRelay&) = delete;
  TRelay& operator=(const TRelay&) = delete;

  // Spoils Percent of the controller's answers (before Start).
  void SetFaults(int Percent, std::uint32_t Seed, TAnswerFaults::TLog Log);
  // Answers from now on dropped (a controller gone silent) or handed on
  // Ms late (a slow one); both may change while the relay runs.
  void SetMute(bool Value) { FMute = Value; }
  void SetAnswerDelay(int Ms) { FDelayMs = Ms; }
  // Creates both pairs; false with Error set when the system refuses.
  bool Open(std::string& Error);
  void Start();
  void Stop();

  const std::string& DevicePath() const { return FDevicePath; }
  const std::string& UserPath() const { return FUserPath; }

 private:
  using TClock = std::chrono::steady_clock;
  struct TByte {
    std::uint8_t Value;
    TClock::time_point Arrived;
  };
  struct TDirection {
    int From = -1, To = -1;
    std::deque<TByte> Queue;
    TClock::time_point Due{}, LastDelivery{};
    bool Blocked = false;
  };

  void Run();
  void Fill(TDirection& D);
  void FillFaulty(TDirection& D);
  void FillLate(TDirection& D);
  void Release(TDirection& D, TClock::time_point Now);
  void Flush(TDirection& D, TClock::time_point Now);

  std::chrono::nanoseconds FByteTime;
  int FMasterDevice = -1, FMasterUser = -1;
  // The relay keeps both slave ends open itself, so that a user closing
  // the port never leaves a hung-up master behind.
  int FHoldDevice = -1, FHoldUser = -1;
  int FStop = -1, FWatch = -1;
  std::string FDevicePath, FUserPath;
  TDirection FToUser, FToDevice;
  // With faults: answers on their way, some held back until they are due.
  std::unique_ptr<TAnswerFaults> FFaults;
  std::deque<TAnswerFaults::TChunk> FHeld;
  std::atomic<bool> FMute{false};
  std::atomic<int> FDelayMs{0};
  std::thread FThread;
};

}  // namespace sim
