/*
 * Checks the frame functions on their own, with no port and no driver. One table passes hex texts
 * of requests and answers through CheckAnswer and compares the verdict and the length found; the
 * other two build requests with ReadRequest and BuildRequest and compare the bytes laid out. The
 * request texts at the top serve both sides, so the builders must produce the very frames that the
 * answers are judged against. Rows keep no state between them and can be added or moved freely.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "modbus/Frames.h"
#include "modbus/RTUFrames.h"
#include "tests/modbus/Hex.h"

namespace {

using modbus::TAnswerVerdict;
using V = TAnswerVerdict;

// The CRC bytes below were worked out apart from this code, bit by bit.
const char* const ReadVersion = "F7 03 00 FE 00 01 F1 6C";  // the controller probe's request
// Address 00 20 is register 32, and the quantity of four makes the answer 13 bytes long: 3 of
// header, 8 of data, 2 of CRC.
const char* const ReadFour = "F7 03 00 20 00 04 51 55";
// Nine coils take two data bytes, one more than eight would, so the full answer has 7 bytes.
const char* const ReadNineCoils = "F7 01 00 01 00 09 B9 5A";
// FF D8 is -40 as a 16-bit two's complement word: 65536 - 40 = 65496.
const char* const WriteOne = "F7 06 00 20 FF D8 DD 3C";
const char* const WriteTwo = "F7 10 00 20 00 02 04 00 05 00 06 7C 3F";

// Gives the verdict as words, so that a failed comparison prints them instead of a number; the "?"
// after the switch is for a value outside the enumerators.
std::string Name(V Verdict) {
  switch (Verdict) {
    case V::Incomplete:
      return "incomplete";
    case V::Answers:
      return "answers";
    case V::Exception:
      return "exception";
    case V::OtherStation:
      return "other station";
    case V::OtherFunction:
      return "other function";
    case V::WrongByteCount:
      return "wrong byte count";
    case V::NotItsAnswer:
      return "not its answer";
    case V::CrcBad:
      return "CRC bad";
    case V::BadRequest:
      return "bad request";
  }
  return "?";
}

}  // namespace

// Every reader of frames (driver, probe, traffic window) goes by this verdict,
// on the start of an answer as on the whole of it.
TEST(CheckAnswerTest, JudgesWorkedFrames) {
  const struct {
    const char* Name;
    const char* Request;
    const char* Answer;
    V Verdict;
    // The length that the start of the answer announces, not the number of bytes given: F7 03 02
    // promises 3 + 2 + 2 = 7 and an exception 5. It is 0 while the bytes do not tell, or when the
    // request itself cannot be judged.
    std::size_t Length;
  } Cases[] = {
      {"version read", ReadVersion, "F7 03 02 00 0C 70 54", V::Answers, 7},
      {"its start", ReadVersion, "F7 03 02", V::Incomplete, 7},
      {"station only", ReadVersion, "F7", V::Incomplete, 0},
      {"cut before the CRC", ReadVersion, "F7 03 02 00 0C 70", V::Incomplete, 7},
      {"exception", ReadVersion, "F7 83 02 20 C3", V::Exception, 5},
      {"exception's start", ReadVersion, "F7 83 02", V::Incomplete, 5},
      {"other station", ReadVersion, "01 03 02 00 0C B8 41", V::OtherStation, 7},
      {"other station's start", ReadVersion, "01 03 02", V::OtherStation, 7},
      {"other function", ReadVersion, "F7 04 02 00 0C 71 20", V::OtherFunction, 7},
      {"another function's exception", ReadVersion, "F7 90 04 AD F1", V::OtherFunction, 5},
      {"unknown function", ReadVersion, "F7 41 00", V::OtherFunction, 0},
      {"two registers for one", ReadVersion, "F7 03 04 00 0C 00 00 AC 3F", V::WrongByteCount, 9},
      {"wrong byte count at the start", ReadVersion, "F7 03 04", V::WrongByteCount, 9},
      {"CRC low byte", ReadVersion, "F7 03 02 00 0C 71 54", V::CrcBad, 7},
      {"CRC high byte", ReadVersion, "F7 03 02 00 0C 70 55", V::CrcBad, 7},
      {"exception CRC", ReadVersion, "F7 83 02 20 C4", V::CrcBad, 5},
      {"a byte past the frame", ReadVersion, "F7 03 02 00 0C 70 54 00", V::NotItsAnswer, 7},
      {"request's own CRC bad", "F7 03 00 FE 00 01 F1 6D", "F7 03 02 00 0C 70 54", V::CrcBad, 7},
      {"four registers", ReadFour, "F7 03 08 00 01 00 02 00 03 00 04 10 9F", V::Answers, 13},
      {"the version for four", ReadFour, "F7 03 02 00 0C 70 54", V::WrongByteCount, 7},
      {"nine coils", ReadNineCoils, "F7 01 02 FF 01 F1 D9", V::Answers, 7},
      {"register write echoed", WriteOne, WriteOne, V::Answers, 8},
      {"echo of another address", WriteOne, "F7 06 00 21 FF D8 8C FC", V::NotItsAnswer, 8},
      {"write refused", WriteOne, "F7 86 03 E2 53", V::Exception, 5},
      {"registers written", WriteTwo, "F7 10 00 20 00 02 54 94", V::Answers, 8},
      {"echo of another quantity", WriteTwo, "F7 10 00 20 00 03 95 54", V::NotItsAnswer, 8},
      {"unknown request", "F7 41 00 00", "F7 41 00 00", V::BadRequest, 0},
      {"request too short", "F7 03 00", "F7 03 02 00 0C 70 54", V::BadRequest, 0},
  };
  for (const auto& C : Cases) {
    const BYTES Req = Hex(C.Request), Ans = Hex(C.Answer);
    const modbus::TAnswerCheck Check = modbus::CheckAnswer(modbus::View(Req), modbus::View(Ans));
    EXPECT_EQ(Name(Check.Verdict), Name(C.Verdict)) << C.Name;
    EXPECT_EQ(Check.Length, C.Length) << C.Name;
  }
}

// Address and quantity go high byte first, the CRC low byte first: 0x00FE becomes 00 FE.
TEST(ReadRequestTest, LaysOutTheReadWithItsCrc) {
  const struct {
    std::uint8_t Station, Function;
    std::uint16_t Address, Quantity;
    const char* Frame;
  } Cases[] = {
      {0xF7, 3, 0x00FE, 1, ReadVersion},
      {0xF7, 3, 0x0020, 4, ReadFour},
      {0xF7, 1, 0x0001, 9, ReadNineCoils},
  };
  for (const auto& C : Cases) {
    const auto R = modbus::ReadRequest(C.Station, C.Function, C.Address, C.Quantity);
    EXPECT_EQ(ToHex(BYTES(std::vector<std::uint8_t>(R.begin(), R.end()))), C.Frame);
  }
}

// The driver's requests, writes and refusals included; "" for no frame.
TEST(BuildRequestTest, LaysOutWorkedRequestsAndRefusesWhatWouldAskAnotherItem) {
  const struct {
    const char* What;
    // Station, address and quantity are wider than their fields in the frame, so that a row can
    // hold a value that does not fit. Cut to its byte, station 0x1F7 would become F7 and the
    // request would reach another device.
    std::int64_t Station;
    std::int32_t Function;
    std::int64_t Address, Quantity;
    // Coil values are packed lowest bit first: of the ten below, the first and third give 05, and
    // the tenth gives 02 in the second byte.
    std::vector<double> Values;
    const char* Frame;
    // Answer length expected for the request: 3 + 8 + 2 = 13 for four registers, 8 for a write
    // echo, 0 for a refusal. A read of 126 registers is refused because its answer would need 3 +
    // 252 + 2 = 257 bytes.
    std::int32_t AnswerLength;
  } Cases[] = {
      {"read of four registers", 0xF7, 3, 0x20, 4, {}, ReadFour, 13},
      {"one register, negative", 0xF7, 6, 0x20, 1, {-40}, WriteOne, 8},
      {"two registers", 0xF7, 16, 0x20, 2, {5, 6}, WriteTwo, 8},
      {"ten coils", 0xF7, 15, 4, 10, {1, 0, 1, 0, 0, 0, 0, 0, 0, 1}, "F7 0F 00 04 00 0A 02 05 02 49 89", 8},
      {"the store coil", 0xF7, 5, 0, 1, {1}, "F7 05 00 00 FF 00 98 AC", 8},
      {"station past its field", 0x1F7, 3, 0x20, 4, {}, "", 0},
      {"address past its field", 0xF7, 3, 0x10000, 1, {}, "", 0},
      {"a register without its value", 0xF7, 16, 0x20, 2, {5}, "", 0},
      {"no registers", 0xF7, 3, 0x20, 0, {}, "", 0},
      {"more than a frame holds", 0xF7, 3, 0x20, 126, {}, "", 0},
      {"a read with values", 0xF7, 3, 0x20, 1, {1}, "", 0},
      {"a write without", 0xF7, 6, 0x20, 1, {}, "", 0},
      {"an unknown function", 0xF7, 0x42, 0x20, 1, {}, "", 0},
  };
  for (const auto& C : Cases) {
    std::array<std::uint8_t, modbus::MaxFrameLength> Frame{};
    // Starts at -1, which no row expects, so even a refusal has to set the length to 0 itself.
    std::int32_t AnswerLength = -1;
    const std::size_t Length =
        modbus::BuildRequest({C.Station, C.Function, C.Address, C.Quantity, C.Values}, Frame, AnswerLength);
    // A refused request has length 0, which makes the range empty and its text "".
    EXPECT_EQ(ToHex(BYTES(std::vector<std::uint8_t>(Frame.begin(), Frame.begin() + Length))), C.Frame)
        << C.What;
    EXPECT_EQ(AnswerLength, C.AnswerLength) << C.What;
  }
}
