/*
 * Gathers the controller's byte stream until whole Modbus answers stand in it, then passes each on
 * or spoils it. Feed appends to the pending bytes, FrameLength tells where the first answer ends,
 * and a random draw decides whether Spoil gets it. Chunks leave in order of arrival, even when one
 * is due later than the next. All draws share one generator, so adding or reordering a Pick call
 * changes every later fault of a given seed.
 */
#include "SimFaults.h"

#include <cstdint>

namespace sim {

namespace {

// Longer than the 100 to 1000 ms a master usually waits for an answer, and
// often longer than the program's 2 s too.
constexpr int DelayMinMs = 1200;
constexpr int DelayMaxMs = 3500;
constexpr int JunkMax = 8;

}  // namespace

TAnswerFaults::TAnswerFaults(int Percent, std::uint32_t Seed, TLog Log)
    : FPercent(Percent), FRandom(Seed), FLog(std::move(Log)) {}

int TAnswerFaults::Pick(int Low, int High) { return std::uniform_int_distribution<int>(Low, High)(FRandom); }

std::size_t TAnswerFaults::FrameLength() const {
  if (FPending.size() < 2) return 0;
  const std::uint8_t Function = FPending[1];
  // Error answer: station, function, one code byte, two CRC bytes.
  if (Function & 0x80) return 5;
  switch (Function) {
    case 1:
    case 2:
    case 3:
    case 4:
      // Three header bytes, the data, two CRC bytes: a count of 4 makes 9.
      return FPending.size() < 3 ? 0 : 5 + FPending[2];
    case 5:
    case 6:
    case 15:
    case 16:
      return 8;
    default:
      return SIZE_MAX;
  }
}

void TAnswerFaults::Feed(const std::uint8_t* Data, std::size_t Count, TClock::time_point Now,
                         std::vector<TChunk>& Out) {
  FPending.insert(FPending.end(), Data, Data + Count);
  for (;;) {
    const std::size_t Length = FrameLength();
    // Tested before the size check below, where SIZE_MAX would pass for an answer still incomplete
    // and hold the bytes back forever.
    if (Length == SIZE_MAX) {
      // Nothing we can frame: it goes on untouched.
      Out.push_back({std::move(FPending), Now});
      FPending.clear();
      return;
    }
    if (Length == 0 || FPending.size() < Length) return;
    std::vector<std::uint8_t> Frame(FPending.begin(), FPending.begin() + static_cast<std::ptrdiff_t>(Length));
    FPending.erase(FPending.begin(), FPending.begin() + static_cast<std::ptrdiff_t>(Length));
    ++FAnswers;
    // At 30 percent the draws 0 to 29 spoil, 30 to 99 pass.
    if (Pick(0, 99) < FPercent)
      Spoil(std::move(Frame), Now, Out);
    else
      Out.push_back({std::move(Frame), Now});
  }
}

void TAnswerFaults::Spoil(std::vector<std::uint8_t> Frame, TClock::time_point Now, std::vector<TChunk>& Out) {
  ++FSpoilt;
  std::string What;
  TClock::time_point Due = Now;
  switch (Pick(0, 4)) {
    case 0:
      if (FLog) FLog("fault: answer dropped");
      return;
    case 1: {
      const int At = Pick(0, static_cast<int>(Frame.size()) - 1);
      // The mask is never 0, so the byte really changes.
      Frame[static_cast<std::size_t>(At)] ^= static_cast<std::uint8_t>(Pick(1, 255));
      What = "byte " + std::to_string(At) + " flipped";
      break;
    }
    case 2:
      // Frames have at least 5 bytes, so the cut leaves something and always loses something.
      Frame.resize(static_cast<std::size_t>(Pick(1, static_cast<int>(Frame.size()) - 1)));
      What = "cut to " + std::to_string(Frame.size()) + " bytes";
      break;
    case 3: {
      // Junk in front; its first byte is no station, so it never passes
      // for the start of an answer.
      std::vector<std::uint8_t> Junk(static_cast<std::size_t>(Pick(1, JunkMax)));
      for (std::uint8_t& B : Junk) B = static_cast<std::uint8_t>(Pick(0, 255));
      Junk[0] = 0;
      Frame.insert(Frame.begin(), Junk.begin(), Junk.end());
      What = std::to_string(Junk.size()) + " junk bytes in front";
      break;
    }
    default: {
      const int Ms = Pick(DelayMinMs, DelayMaxMs);
      Due = Now + std::chrono::milliseconds(Ms);
      What = "delayed " + std::to_string(Ms) + " ms";
      break;
    }
  }
  if (FLog) FLog("fault: answer " + What);
  Out.push_back({std::move(Frame), Due});
}

}  // namespace sim
