/*
 * Checks the building and decoding of Modbus RTU frames against literal hex, with no port or
 * driver involved. Two tables drive most of it: each row holds a name, the input and the expected
 * outcome, and one parameterised body runs every row of its table. The encoding rows compare the
 * whole frame, CRC included, and the length of the answer to wait for. The decoding rows feed a
 * finished packet in and compare the result, the values and the effect that tells the caller what
 * to store. Small tests cover the CRC helpers, the length still to come after an answer's start,
 * and the status request.
 */
#include <gtest/gtest.h>

#include "modbus/CRC16.h"
#include "modbus/RTUFrames.h"
#include "tests/modbus/Hex.h"

using modbus::TAnswerEffect;
using modbus::TDataArea;

namespace {

// Builds a tag record from positional numbers so that a table row fits on a line. Rows that only
// read pass 0 as WriteFunction, and OffSet matters just to the rows that write part of a tag.
TTagRec Rec(int Station, int ReadFunction, int WriteFunction, int Address, int Size, int OffSet = 0) {
  TTagRec R;
  R.Station = Station;
  R.ReadFunction = ReadFunction;
  R.WriteFunction = WriteFunction;
  R.Address = Address;
  R.Size = Size;
  R.OffSet = OffSet;
  return R;
}

// A row without Values expects a frame of the tag's ReadFunction, a row with Values one of its
// WriteFunction. An empty Frame with a ResultLen of 0 means that the request is refused: nothing
// may be sent and no answer is awaited.
struct EncodeCase {
  const char* Name;
  TTagRec Tag;
  TArrayOfDouble Values;
  const char* Frame;
  int ResultLen;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the struct's namespace.
// Failures then show the row's name instead of a dump of its bytes.
void PrintTo(const EncodeCase& C, std::ostream* Os) { *Os << C.Name; }

class EncodeTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeTest, BuildsTheFrameAndTheAnswerLength) {
  const EncodeCase& C = GetParam();
  // No row expects -1, so an encoder that forgets to set the length fails even on the refused
  // requests, which expect 0.
  std::int32_t ResultLen = -1;
  const BYTES Frame = modbus::EncodeRequest(C.Tag, C.Values, ResultLen);
  EXPECT_EQ(ToHex(Frame), C.Frame);
  EXPECT_EQ(ResultLen, C.ResultLen);
}

// Coils are packed from bit 0 upwards: the first eight values make 0x55 and the last two make
// 0x01, the data bytes of the ten-coil write.
const double Alternating[] = {1, 0, 1, 0, 1, 0, 1, 0, 1, 0};

// A read's answer is three bytes, the data and two of CRC: ten coils give 3 + 2 + 2 = 7, and 125
// registers give 3 + 250 + 2 = 255. Register values lose their fraction and wrap at 16 bits, so
// 70000 - 65536 = 4464 and 4464.9 both go out as 11 70. An offset is added to the address, 10 + 2
// = 00 0C, and the sum must still fit the field. Coil writes send as many coils as there are
// values, even below the tag's size, but register writes with too few values are refused.
INSTANTIATE_TEST_SUITE_P(
    Frames, EncodeTest,
    ::testing::Values(
        EncodeCase{"ReadHolding", Rec(247, 3, 0, 32, 1), {}, "F7 03 00 20 00 01 91 56", 7},
        EncodeCase{"ReadCoils", Rec(247, 1, 0, 0, 10), {}, "F7 01 00 00 00 0A A8 9B", 7},
        EncodeCase{"ReadInputs", Rec(247, 2, 0, 5, 3), {}, "F7 02 00 05 00 03 3C 9C", 6},
        EncodeCase{"ReadInputRegisters", Rec(247, 4, 0, 16, 2), {}, "F7 04 00 10 00 02 64 98", 9},
        EncodeCase{"Status", Rec(247, 7, 0, 0, 1), {}, "F7 07 06 42", 5},
        EncodeCase{"Diagnostics", Rec(247, 8, 0, 0, 1), {}, "F7 08 00 00 00 00 F4 9D", 8},
        EncodeCase{"HighestStationAndAddress", Rec(255, 3, 0, 0xFFFF, 1), {}, "FF 03 FF FF 00 01 91 F0", 7},
        EncodeCase{"StationPast8BitsIsEmpty", Rec(247 + 256, 3, 0, 32, 1), {}, "", 0},
        EncodeCase{"StatusOfStationPast8BitsIsEmpty", Rec(256, 7, 0, 0, 1), {}, "", 0},
        EncodeCase{"AddressPast16BitsIsEmpty", Rec(247, 3, 0, 0x10000 + 32, 1), {}, "", 0},
        EncodeCase{"WriteAddressPast16BitsIsEmpty", Rec(247, 3, 6, 0x10000 + 32, 1), {1}, "", 0},
        EncodeCase{"OffsetPastTheAddressFieldIsEmpty", Rec(247, 3, 16, 0xFFFF, 1, 1), {1}, "", 0},
        EncodeCase{"WriteCoilOn", Rec(247, 1, 5, 0, 1), {1}, "F7 05 00 00 FF 00 98 AC", 8},
        EncodeCase{"WriteCoilHalfIsOn", Rec(247, 1, 5, 0, 1), {0.5}, "F7 05 00 00 FF 00 98 AC", 8},
        EncodeCase{"WriteCoilOff", Rec(247, 1, 5, 0, 1), {0}, "F7 05 00 00 00 00 D9 5C", 8},
        EncodeCase{"WriteRegisterMinusOne", Rec(247, 3, 6, 32, 1), {-1}, "F7 06 00 20 FF FF 9D 26", 8},
        EncodeCase{"WriteRegisterWraps", Rec(247, 3, 6, 32, 1), {70000}, "F7 06 00 20 11 70 91 22", 8},
        EncodeCase{"WriteRegisterTruncates", Rec(247, 3, 6, 32, 1), {4464.9}, "F7 06 00 20 11 70 91 22", 8},
        EncodeCase{"WriteCoilsAlternating", Rec(247, 1, 15, 0, 10),
                   TArrayOfDouble(std::begin(Alternating), std::end(Alternating)),
                   "F7 0F 00 00 00 0A 02 55 01 34 0C", 8},
        EncodeCase{
            "WriteCoilsFewerValues", Rec(247, 1, 15, 0, 8), {1, 0, 1}, "F7 0F 00 00 00 03 01 05 C0 3A", 8},
        EncodeCase{"WriteRegistersWithOffset",
                   Rec(247, 3, 16, 10, 2, 2),
                   {1, 0x1234},
                   "F7 10 00 0C 00 02 04 00 01 12 34 B2 C6",
                   8},
        EncodeCase{"ReadOfFunction9IsEmpty", Rec(247, 9, 0, 0, 1), {}, "", 0},
        EncodeCase{"ReadWithWriteOnlyFunctionIsEmpty", Rec(247, 5, 5, 0, 1), {}, "", 0},
        EncodeCase{"WriteWithReadFunctionIsEmpty", Rec(247, 3, 3, 0, 1), {1}, "", 0},
        EncodeCase{"WriteRegistersMissingValuesIsEmpty", Rec(247, 3, 16, 0, 3), {1, 2}, "", 0},
        EncodeCase{"NegativeSizeIsEmpty", Rec(247, 3, 0, 0, -1), {}, "", 0},
        // The protocol's limits: one request, one frame.
        EncodeCase{"ReadOfNothingIsEmpty", Rec(247, 3, 0, 0, 0), {}, "", 0},
        EncodeCase{"Read125Registers", Rec(247, 3, 0, 0, 125), {}, "F7 03 00 00 00 7D 91 7D", 255},
        EncodeCase{"Read126RegistersIsEmpty", Rec(247, 4, 0, 0, 126), {}, "", 0},
        EncodeCase{"Read2001CoilsIsEmpty", Rec(247, 1, 0, 0, 2001), {}, "", 0},
        EncodeCase{"Write124RegistersIsEmpty", Rec(247, 3, 16, 0, 124), TArrayOfDouble(124, 1.0), "", 0},
        EncodeCase{"Write1969CoilsIsEmpty", Rec(247, 1, 15, 0, 1969), TArrayOfDouble(1969, 1.0), "", 0},
        // The byte count follows the coils actually sent.
        EncodeCase{"WriteCoilsByteCountOfTheValuesSent",
                   Rec(247, 1, 15, 0, 16),
                   {1, 1, 1},
                   "F7 0F 00 00 00 03 01 07 41 FB",
                   8}),
    [](const ::testing::TestParamInfo<EncodeCase>& I) { return std::string(I.param.Name); });

// The CRC travels low byte first. Each of its bytes is spoilt in turn, since a check that compared
// only one of them would accept one of the two bad frames. Input too short to hold a CRC must be
// turned down as well.
TEST(CRC16Test, ChecksBothBytes) {
  EXPECT_TRUE(CheckCRC16(Hex("F7 03 00 20 00 01 91 56")));
  EXPECT_FALSE(CheckCRC16(Hex("F7 03 00 20 00 01 90 56"))) << "low byte wrong, high byte right";
  EXPECT_FALSE(CheckCRC16(Hex("F7 03 00 20 00 01 91 57")));
  EXPECT_FALSE(CheckCRC16(Hex("F7 03 00 20 00 01 56 91"))) << "sent high byte first";
  EXPECT_FALSE(CheckCRC16(Hex("F7")));
  EXPECT_FALSE(CheckCRC16(BYTES()));

  // The last two bytes are room for the CRC: WriteCRC16 overwrites them and does not lengthen the
  // frame.
  BYTES Frame = Hex("F7 07 00 00");
  WriteCRC16(Frame);
  EXPECT_EQ(ToHex(Frame), "F7 07 06 42");
  BYTES Tiny = Hex("F7");
  // With no room for a CRC, the buffer must come back unchanged.
  WriteCRC16(Tiny);
  EXPECT_EQ(ToHex(Tiny), "F7");
}

TEST(RemainingBytesTest, FollowsTheFunctionCode) {
  // The counts are what follows the first three bytes. An exception leaves just its CRC, 2,
  // whatever its code. A read leaves the announced data and the CRC: 4 + 2 = 6, and at most 255 +
  // 2 = 257, which no longer fits a byte. A write's echo is 8 bytes long, so 5 remain, and a
  // status answer is 5, so 2 remain. An unknown function or a start shorter than three bytes gives
  // 255.
  const struct {
    const char* Start;
    int Remaining;
  } Cases[] = {
      {"01 83 02", 2}, {"01 90 04", 2},   {"01 03 04", 6},   {"01 01 FF", 257}, {"01 02 00", 2},
      {"01 10 00", 5}, {"01 0F 00", 5},   {"01 05 00", 5},   {"01 06 00", 5},   {"01 07 05", 2},
      {"01 08 00", 5}, {"01 09 00", 255}, {"01 00 00", 255}, {"01 03", 255},    {"", 255},
  };
  for (const auto& C : Cases) EXPECT_EQ(modbus::RemainingBytes(Hex(C.Start)), C.Remaining) << C.Start;
}

// WriteResult and ReadResult are the port's outcome for the two halves of the exchange, and Req
// and Ans are the bytes it carried. Area, Start and Count describe the range to be stored or
// marked; where Action is None they are fillers that the test does not compare.
struct DecodeCase {
  const char* Name;
  TIOResult WriteResult;
  TIOResult ReadResult;
  const char* Req;
  const char* Ans;
  TProtocolIOResult Result;
  TArrayOfDouble Values;
  TAnswerEffect::TAction Action;
  TDataArea Area;
  std::uint32_t Start;
  std::uint32_t Count;
};

void PrintTo(const DecodeCase& C, std::ostream* Os) { *Os << C.Name; }

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, ResultValuesAndWhatToStore) {
  const DecodeCase& C = GetParam();
  TIOPacket Pkg;
  Pkg.WriteIOResult = C.WriteResult;
  Pkg.ReadIOResult = C.ReadResult;
  Pkg.BufferToWrite = Hex(C.Req);
  Pkg.BufferToRead = Hex(C.Ans);
  // Starts with a stale value: rows that expect no values pass only if the decoder empties the
  // array, so a failed read cannot hand old data on.
  TArrayOfDouble Values{99};
  TAnswerEffect Effect;
  EXPECT_EQ(modbus::DecodeAnswer(Pkg, Values, Effect), C.Result);
  EXPECT_EQ(Values, C.Values);
  EXPECT_EQ(Effect.Action, C.Action);
  // Only these two actions name a range, so for the others the range fields are left unchecked.
  if (C.Action == TAnswerEffect::aSetValues || C.Action == TAnswerEffect::aSetFault) {
    EXPECT_EQ(Effect.Area, C.Area);
    EXPECT_EQ(Effect.Start, C.Start);
    EXPECT_EQ(Effect.Count, C.Count);
  }
}

constexpr auto None = TAnswerEffect::aNone;
constexpr auto Set = TAnswerEffect::aSetValues;
constexpr auto Fault = TAnswerEffect::aSetFault;
// Asks for two registers from address 0x28, which is 40; most failure rows reuse it and so expect
// a fault on 40 with a count of 2.
const char* const ReadRegs40 = "F7 03 00 28 00 02 50 95";
// Four data bytes, 00 0A and FF FF, read as 10 and 65535, since registers are unsigned. It is also
// paired with requests it does not fit, for one register or for function 4, where its good CRC
// alone must not get it accepted.
const char* const ReadRegs40Answer = "F7 03 04 00 0A FF FF 4D 8E";

// Failures differ in what they leave behind. A port failure faults the requested range without
// needing a complete answer: the time-out row holds only three bytes. So does an intact answer
// from another station, of another function or with the wrong length or echo. A bad CRC in either
// frame, or an empty frame, has no effect at all. An exception faults the range of a read but
// leaves that of a multiple write alone. Multiple writes take their values from the request,
// because the answer repeats only address and quantity. Exception code 09 ends as ioPLCError, just
// as 04 does.
INSTANTIATE_TEST_SUITE_P(
    Answers, DecodeTest,
    ::testing::Values(
        DecodeCase{"Registers",
                   iorOK,
                   iorOK,
                   ReadRegs40,
                   "F7 03 04 00 0A FF FF 4D 8E",
                   ioOk,
                   {10, 65535},
                   Set,
                   TDataArea::Registers,
                   40,
                   2},
        DecodeCase{"InputRegisters",
                   iorOK,
                   iorOK,
                   "F7 04 00 10 00 02 64 98",
                   "F7 04 04 00 01 80 00 5D 8B",
                   ioOk,
                   {1, 32768},
                   Set,
                   TDataArea::AnalogReg,
                   16,
                   2},
        DecodeCase{"CoilsShortByteCount",
                   iorOK,
                   iorOK,
                   "F7 01 00 00 00 0A A8 9B",
                   "F7 01 01 FF 22 40",
                   ioCommError,
                   {},
                   Fault,
                   TDataArea::OutPuts,
                   0,
                   10},
        DecodeCase{"RegistersLongerThanAsked",
                   iorOK,
                   iorOK,
                   "F7 03 00 28 00 01 10 94",
                   ReadRegs40Answer,
                   ioCommError,
                   {},
                   Fault,
                   TDataArea::Registers,
                   40,
                   1},
        DecodeCase{"AnswerOfAnotherFunction",
                   iorOK,
                   iorOK,
                   "F7 04 00 28 00 02 E5 55",
                   ReadRegs40Answer,
                   ioCommError,
                   {},
                   Fault,
                   TDataArea::AnalogReg,
                   40,
                   2},
        DecodeCase{"EchoOfAnotherValue",
                   iorOK,
                   iorOK,
                   "F7 06 00 20 FF FF 9D 26",
                   "F7 06 00 20 FF FE 5C E6",
                   ioCommError,
                   {},
                   Fault,
                   TDataArea::Registers,
                   32,
                   1},
        DecodeCase{"ExceptionToAMultipleWrite",
                   iorOK,
                   iorOK,
                   "F7 10 00 0C 00 02 04 00 01 12 34 B2 C6",
                   "F7 90 03 EC 33",
                   ioIllegalValue,
                   {},
                   None,
                   TDataArea::None,
                   0,
                   0},
        DecodeCase{"CoilsBothBytes",
                   iorOK,
                   iorOK,
                   "F7 01 00 00 00 0A A8 9B",
                   "F7 01 02 55 01 8F 79",
                   ioOk,
                   {1, 0, 1, 0, 1, 0, 1, 0, 1, 0},
                   Set,
                   TDataArea::OutPuts,
                   0,
                   10},
        DecodeCase{"DiscreteInputs",
                   iorOK,
                   iorOK,
                   "F7 02 00 05 00 03 3C 9C",
                   "F7 02 01 05 52 03",
                   ioOk,
                   {1, 0, 1},
                   Set,
                   TDataArea::Inputs,
                   5,
                   3},
        DecodeCase{"SingleCoilEcho",
                   iorOK,
                   iorOK,
                   "F7 05 00 00 FF 00 98 AC",
                   "F7 05 00 00 FF 00 98 AC",
                   ioOk,
                   {1},
                   Set,
                   TDataArea::OutPuts,
                   0,
                   1},
        DecodeCase{"SingleRegisterEcho",
                   iorOK,
                   iorOK,
                   "F7 06 00 20 FF FF 9D 26",
                   "F7 06 00 20 FF FF 9D 26",
                   ioOk,
                   {65535},
                   Set,
                   TDataArea::Registers,
                   32,
                   1},
        DecodeCase{"MultipleCoilsFromRequest",
                   iorOK,
                   iorOK,
                   "F7 0F 00 00 00 0A 02 55 01 34 0C",
                   "F7 0F 00 00 00 0A C1 5A",
                   ioOk,
                   {1, 0, 1, 0, 1, 0, 1, 0, 1, 0},
                   Set,
                   TDataArea::OutPuts,
                   0,
                   10},
        DecodeCase{"MultipleRegistersFromRequest",
                   iorOK,
                   iorOK,
                   "F7 10 00 0C 00 02 04 00 01 12 34 B2 C6",
                   "F7 10 00 0C 00 02 95 5D",
                   ioOk,
                   {1, 0x1234},
                   Set,
                   TDataArea::Registers,
                   12,
                   2},
        DecodeCase{"DiagnosticsEcho",
                   iorOK,
                   iorOK,
                   "F7 08 00 00 00 00 F4 9D",
                   "F7 08 00 00 00 00 F4 9D",
                   ioOk,
                   {},
                   None,
                   TDataArea::None,
                   0,
                   0},
        DecodeCase{"IllegalAddress",
                   iorOK,
                   iorOK,
                   ReadRegs40,
                   "F7 83 02 20 C3",
                   ioIllegalRegAddress,
                   {},
                   Fault,
                   TDataArea::Registers,
                   40,
                   2},
        DecodeCase{"DeviceFailure",
                   iorOK,
                   iorOK,
                   "F7 04 00 10 00 02 64 98",
                   "F7 84 04 A2 F1",
                   ioPLCError,
                   {},
                   Fault,
                   TDataArea::AnalogReg,
                   16,
                   2},
        DecodeCase{"ExceptionCodeWithoutANameIsTheDevicesFailure",
                   iorOK,
                   iorOK,
                   ReadRegs40,
                   "F7 83 09 61 04",
                   ioPLCError,
                   {},
                   Fault,
                   TDataArea::Registers,
                   40,
                   2},
        DecodeCase{"TimeOutSkipsTheCrc",
                   iorOK,
                   iorTimeOut,
                   ReadRegs40,
                   "F7 03 04",
                   ioTimeOut,
                   {},
                   Fault,
                   TDataArea::Registers,
                   40,
                   2},
        DecodeCase{"WriteHalfFailed",
                   iorPortError,
                   iorOK,
                   ReadRegs40,
                   "F7 03 04 00 0A FF FF 4D 8E",
                   ioCommError,
                   {},
                   Fault,
                   TDataArea::Registers,
                   40,
                   2},
        DecodeCase{"PortNotReady",
                   iorNotReady,
                   iorNotReady,
                   ReadRegs40,
                   "F7 03 04",
                   ioDriverError,
                   {},
                   Fault,
                   TDataArea::Registers,
                   40,
                   2},
        DecodeCase{"OtherStation",
                   iorOK,
                   iorOK,
                   ReadRegs40,
                   "01 03 02 00 0C B8 41",
                   ioCommError,
                   {},
                   Fault,
                   TDataArea::Registers,
                   40,
                   2},
        DecodeCase{"BadAnswerCrcStoresNothing",
                   iorOK,
                   iorOK,
                   ReadRegs40,
                   "F7 03 04 00 0A FF FF 4D 8F",
                   ioCommError,
                   {},
                   None,
                   TDataArea::None,
                   0,
                   0},
        DecodeCase{"BadRequestCrcStoresNothing",
                   iorOK,
                   iorOK,
                   "F7 03 00 28 00 02 50 96",
                   "F7 03 04 00 0A FF FF 4D 8E",
                   ioCommError,
                   {},
                   None,
                   TDataArea::None,
                   0,
                   0},
        DecodeCase{
            "EmptyAnswer", iorOK, iorOK, ReadRegs40, "", ioDriverError, {}, None, TDataArea::None, 0, 0},
        DecodeCase{"EmptyRequest",
                   iorOK,
                   iorOK,
                   "",
                   "F7 03 04 00 0A FF FF 4D 8E",
                   ioDriverError,
                   {},
                   None,
                   TDataArea::None,
                   0,
                   0}),
    [](const ::testing::TestParamInfo<DecodeCase>& I) { return std::string(I.param.Name); });

// Kept out of the table because the outcome is a status byte in Effect, for which DecodeCase has
// no field. The packet's two port results stay at their defaults, which have to count as success
// for ioOk to come out.
TEST(DecodeStatusTest, CarriesTheStatusByte) {
  TIOPacket Pkg;
  Pkg.BufferToWrite = Hex("F7 07 06 42");
  Pkg.BufferToRead = Hex("F7 07 05 02 01");
  TArrayOfDouble Values;
  TAnswerEffect Effect;
  EXPECT_EQ(modbus::DecodeAnswer(Pkg, Values, Effect), ioOk);
  // The status, third byte of the answer, travels in Effect.Status alone and must not show up as a
  // tag value.
  EXPECT_TRUE(Values.empty());
  EXPECT_EQ(Effect.Action, TAnswerEffect::aStatus07);
  EXPECT_EQ(Effect.Status, 5);

  // Same bytes, but now the port reports a time-out: the result changes to ioTimeOut while the
  // action stays aStatus07, where a register read would turn to aSetFault.
  Pkg.ReadIOResult = iorTimeOut;
  EXPECT_EQ(modbus::DecodeAnswer(Pkg, Values, Effect), ioTimeOut);
  EXPECT_EQ(Effect.Action, TAnswerEffect::aStatus07);
}

}  // namespace
