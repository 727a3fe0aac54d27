// Protocol words <-> tag values, over 16-bit registers and over coils.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "TagTestSupport.h"

using namespace tagtest;

namespace {

// Runs tag values through both directions of the protocol conversion and checks the numbers by
// hand-worked examples. The main test walks a table: each row configures a new tag, stores
// protocol words in it through HandleCommandResult, then decodes, encodes or does both. The other
// tests check how long the raw buffer gets for a type and word size, and that changing a swap flag
// decodes the stored words again. A counting driver is bound to the tags, mostly to show that none
// of this sends a request.
enum TWay { Both, DecodeOnly, EncodeOnly };

// One row of the table. With Both, Words is the input of decoding and also the expected result of
// encoding, so such a row must survive the round trip exactly. A conversion that loses something
// needs a one-way row: 3.7 as a smallint sends 3, and ten coils give one byte, 133, with the last
// two coils dropped.
struct TCase {
  const char* Name;
  TTagType Type;
  bool SwapBytes, SwapWords, SwapDWords;
  std::uint32_t ReadFunction;  // 3: registers, 1: coils
  TArrayOfDouble Words;        // protocol words (stored before encoding)
  std::uint32_t Offset;
  TArrayOfDouble Values;  // tag values
  TWay Way;
  // Read only for EncodeOnly rows; there Words is just what the tag holds beforehand.
  TArrayOfDouble Sent = {};  // encoding result when it differs from Words
};

// Never equal to itself, so rows that use it depend on the NaN branch in SameValues.
const double NaN = std::numeric_limits<double>::quiet_NaN();

// Unswapped, the first register is the low word: 0x1234, 0x5678 reads as 0x56781234 = 1450709556.
// Swapped words give 0x12345678 = 305419896, swapped bytes 0x78563412 = 2018915346, and both
// together 0x34127856 = 873625686. Bytes come low half first (0x34 = 52, then 0x12 = 18) whatever
// the flags say. Coils fill a byte from bit 0 up, so ones at positions 0, 2 and 7 make 1 + 4 + 128
// = 133.
const TCase Cases[] = {
    {"default passes through", pttDefault, true, true, true, 3, {0x1234, 0x5678}, 0, {4660, 22136}, Both},
    {"word passes through", pttWord, true, false, false, 3, {0x1234, 0x5678}, 0, {4660, 22136}, Both},
    {"default keeps fractions", pttDefault, false, false, false, 3, {3.7}, 0, {3.7}, Both},
    {"smallint", pttSmallInt, false, false, false, 3, {0x1234, 0x5678}, 0, {4660, 22136}, Both},
    {"smallint swapped bytes", pttSmallInt, true, false, false, 3, {0x1234, 0x5678}, 0, {13330, 30806}, Both},
    {"byte low byte first", pttByte, true, true, true, 3, {0x1234, 0x5678}, 0, {52, 18, 120, 86}, Both},
    {"longint", pttLongInt, false, false, false, 3, {0x1234, 0x5678}, 0, {1450709556}, Both},
    {"dword", pttDWord, false, false, false, 3, {0x1234, 0x5678}, 0, {1450709556}, Both},
    {"longint swapped words", pttLongInt, false, true, false, 3, {0x1234, 0x5678}, 0, {305419896}, Both},
    {"dword swapped words", pttDWord, false, true, false, 3, {0x1234, 0x5678}, 0, {305419896}, Both},
    {"longint swapped bytes", pttLongInt, true, false, false, 3, {0x1234, 0x5678}, 0, {2018915346}, Both},
    {"longint both swaps", pttLongInt, true, true, false, 3, {0x1234, 0x5678}, 0, {873625686}, Both},
    {"dword above 2^31", pttDWord, false, false, false, 3, {0xFFFF, 0xFFFF}, 0, {4294967295.0}, Both},
    {"longint negative", pttLongInt, false, false, false, 3, {0xFFFF, 0xFFFF}, 0, {-1}, Both},
    {"float swapped words",
     pttFloat,
     false,
     true,
     false,
     3,
     {0x1234, 0x5678},
     0,
     {static_cast<double>(5.69045661e-28f)},
     Both},
    {"float 1.5 swapped words", pttFloat, false, true, false, 3, {0x3FC0, 0x0000}, 0, {1.5}, Both},
    {"float 1.5", pttFloat, false, false, false, 3, {0x0000, 0x3FC0}, 0, {1.5}, Both},
    {"float NaN passes", pttFloat, false, false, false, 3, {0x0000, 0x7FC0}, 0, {NaN}, DecodeOnly},
    {"double swapped words and dwords", pttDouble, false, true, true, 3, {0x3FF0, 0, 0, 0}, 0, {1.0}, Both},
    {"default register unsigned", pttDefault, false, false, false, 3, {0xFF9C}, 0, {65436}, Both},
    {"smallint negative", pttSmallInt, false, false, false, 3, {65436}, 0, {-100}, Both},
    {"smallint 40000 wraps", pttSmallInt, false, false, false, 3, {40000}, 0, {-25536}, Both},
    {"smallint sends 40000", pttSmallInt, false, false, false, 3, {0}, 0, {40000}, EncodeOnly, {40000}},
    {"smallint truncates 3.7", pttSmallInt, false, false, false, 3, {0}, 0, {3.7}, EncodeOnly, {3}},
    {"smallint truncates -3.7", pttSmallInt, false, false, false, 3, {0}, 0, {-3.7}, EncodeOnly, {65533}},
    {"byte at offset 1 keeps the other byte",
     pttByte,
     false,
     false,
     false,
     3,
     {0x1234},
     1,
     {0xAB},
     EncodeOnly,
     {0xAB34}},
    {"byte at offset 1", pttByte, false, false, false, 3, {0x1234}, 1, {0x12}, DecodeOnly},
    {"eight coils as a byte", pttByte, false, false, false, 1, {1, 0, 1, 0, 0, 0, 0, 1}, 0, {133}, Both},
    {"ten coils give one byte",
     pttByte,
     false,
     false,
     false,
     1,
     {1, 0, 1, 0, 0, 0, 0, 1, 1, 1},
     0,
     {133},
     DecodeOnly},
    {"empty", pttSmallInt, false, false, false, 3, {}, 0, {}, Both},
    {"no conversion for int64", pttInt64, false, false, false, 3, {1, 2, 3, 4}, 0, {}, DecodeOnly},
};

// Compares exactly, without a tolerance, because the expected values are exact doubles. The size
// check comes first and keeps B[I] in range; two NaNs at the same place count as equal.
bool SameValues(const TArrayOfDouble& A, const TArrayOfDouble& B) {
  if (A.size() != B.size()) return false;
  for (std::size_t I = 0; I < A.size(); ++I)
    if (!(A[I] == B[I] || (std::isnan(A[I]) && std::isnan(B[I])))) return false;
  return true;
}

// Used only to show the values in failure messages.
std::string Text(const TArrayOfDouble& V) {
  std::string Out;
  for (double D : V) Out += TEventLog::Num(D) + " ";
  return Out;
}

}  // namespace

TEST(ValueConversion, WorkedExamples) {
  TMemoryDriver Driver;
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    // A new tag for each row, so no type, flag or stored word carries over from the row before.
    TProbeTag Tag(nullptr);
    Tag.SetAutoRead(false);
    Tag.SetMemReadFunction(C.ReadFunction);
    Tag.SetProtocolDriver(&Driver);
    Tag.SetTagType(C.Type);
    Tag.SetSwapBytes(C.SwapBytes);
    Tag.SetSwapWords(C.SwapWords);
    Tag.SetSwapDWords(C.SwapDWords);
    // Encoding a part of a register needs the rest from here: writing byte 1 as 0xAB over a stored
    // 0x1234 must send 0xAB34, keeping the low byte.
    Tag.HandleCommandResult(C.Words, 1.0, tcInternalUpdate, ioOk, 0);  // the stored words
    if (C.Way != EncodeOnly) {
      const TArrayOfDouble Got = Tag.DecodeProtocolValues(C.Words, C.Offset);
      EXPECT_TRUE(SameValues(Got, C.Values)) << "decoded " << Text(Got);
    }
    if (C.Way != DecodeOnly) {
      const TArrayOfDouble Want = C.Way == EncodeOnly ? C.Sent : C.Words;
      const TArrayOfDouble Got = Tag.EncodeTagValues(C.Values, C.Offset);
      EXPECT_TRUE(SameValues(Got, Want)) << "encoded " << Text(Got);
    }
  }
  // The driver is shared by all rows, so one check at the end covers the whole table.
  EXPECT_EQ(Driver.Reads + Driver.Writes, 0);
}

// The raw length is the type's width divided by the protocol word's width, but at least one word:
// a double takes 64 / 16 = 4 registers, a word 16 / 1 = 16 coils, and a byte still occupies one
// whole register. The default type is always one protocol word wide.
TEST(ValueConversion, RawBufferFollowsTypeAndWordSize) {
  struct TRow {
    std::uint32_t ReadFunction;
    TTagType Type;
    std::uint8_t ProtocolBits;
    int RawLength;
  };
  const TRow Rows[] = {
      {3, pttDefault, 16, 1}, {3, pttSmallInt, 16, 1}, {3, pttLongInt, 16, 2}, {3, pttDouble, 16, 4},
      {3, pttByte, 16, 1},    {1, pttByte, 1, 8},      {1, pttDefault, 1, 1},  {1, pttWord, 1, 16},
  };
  TMemoryDriver Driver;
  for (const TRow& R : Rows) {
    SCOPED_TRACE(testing::Message() << "function " << R.ReadFunction << " type " << R.Type);
    TProbeTag Tag(nullptr);
    Tag.SetAutoRead(false);
    // Type first, then function, the reverse of WorkedExamples: the sizes must come out right in
    // either order.
    Tag.SetTagType(R.Type);
    Tag.SetMemReadFunction(R.ReadFunction);
    Tag.SetProtocolDriver(&Driver);
    EXPECT_EQ(Tag.GetProtocolWordSize(), R.ProtocolBits);
    EXPECT_EQ(Tag.GetTagSizeOnProtocol(), R.RawLength);
  }
}

TEST(ValueConversion, ChangingASwapFlagRedecodesAndAnnouncesWithoutTraffic) {
  TMemoryDriver Driver;
  TEventLog Events;
  TProbeTag Tag(nullptr);
  Tag.SetAutoRead(false);
  Tag.SetMemReadFunction(3);
  Tag.SetProtocolDriver(&Driver);
  Tag.SetTagType(pttLongInt);
  // A tcRead result counts as one good read and stamps the value 1.0; both figures must be
  // unchanged after the flag is switched.
  Tag.HandleCommandResult({0x1234, 0x5678}, 1.0, tcRead, ioOk, 0);
  EXPECT_EQ(Tag.GetValue(), 1450709556);
  // Hooked only now, so the log starts with the effect of the flag.
  Tag.Hook(Events);

  Tag.SetSwapWords(true);
  EXPECT_EQ(Tag.GetValue(), 305419896);
  EXPECT_EQ(Events.Joined(), "First, ValueChange, Last");
  EXPECT_EQ(Tag.GetCommReadsOK(), 1u);
  EXPECT_EQ(Tag.GetValueTimestamp(), 1.0);
  EXPECT_EQ(Driver.Reads + Driver.Writes, 0);

  // The swap flags mean nothing to an 8-bit view.
  Tag.SetTagType(pttByte);
  // Drops whatever the type change logged, so the empty log below speaks for SetSwapBytes alone.
  Events.Log.clear();
  Tag.SetSwapBytes(true);
  EXPECT_EQ(Events.Joined(), "");
}
