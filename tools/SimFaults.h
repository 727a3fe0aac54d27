#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace sim {

// Spoils a share of the controller's answers on their way to the program:
// drops them, garbles them (one byte flipped, cut short, junk in front) or
// holds them back for longer than a master waits. Answers are framed by the
// length their header announces, so each one meets its fate whole.
class TAnswerFaults {
 public:
  using TClock = std::chrono::steady_clock;
  using TLog = std::function<void(const std::string&)>;
  struct TChunk {
    std::vector<std::uint8_t> Bytes;
    TClock::time_point Due;
  };

  TAnswerFaults(int Percent, std::uint32_t Seed, TLog Log);

  // Bytes from the controller; what may go on is appended to Out, each
  // chunk with the time it is due.
  void Feed(const std::uint8_t* Data, std::size_t Count, TClock::time_point Now, std::vector<TChunk>& Out);
  // Counts of answers seen and spoilt, for the log.
  std::uint64_t Answers() const { return FAnswers; }
  std::uint64_t Spoilt() const { return FSpoilt; }

 private:
  // Length of the answer that Pending starts with, 0 while its header is
  // incomplete, SIZE_MAX when the function is not one we can frame.
  std::size_t FrameLength() const;
  void Spoil(std::vector<std::uint8_t> Frame, TClock::time_point Now, std::vector<TChunk>& Out);
  int Pick(int Low, int High);

  int FPercent;
  std::mt19937 FRandom;
  TLog FLog;
  std::vector<std::uint8_t> FPending;
  std::uint64_t FAnswers = 0, FSpoilt = 0;
};

}  // namespace sim
