/*
 * Checks how TExchangeText puts a Modbus request and its answer into words for the user. Frames
 * are built as raw bytes, given a checksum by WithCrc, and passed in pairs to Describe, whose
 * Meaning and Result are compared with the expected Russian text.
 */
#include <gtest/gtest.h>

#include "app/ports/ExchangeText.h"
#include "modbus/CRC16.h"

using ports::TExchangeText;

namespace {

using TBytes = std::vector<std::uint8_t>;

TBytes WithCrc(TBytes F) {
  // Computed before anything is appended, so it covers the bare frame; the low byte goes first, as
  // Modbus RTU sends it.
  const std::uint16_t C = modbus::CRC16(F.data(), F.size());
  F.push_back(static_cast<std::uint8_t>(C & 0xFF));
  F.push_back(static_cast<std::uint8_t>(C >> 8));
  return F;
}

}  // namespace

// What the traffic window says of each kind of exchange.
TEST(ExchangeTextTest, DescribesRequestsAndAnswers) {
  const TBytes ReadVersion = WithCrc({0xF7, 0x03, 0x00, 0xFE, 0x00, 0x01});
  // The value is shown as signed 16 bits: 0xFFD8 is 65496, and 65496 - 65536 = -40.
  const TBytes WriteMove = WithCrc({0xF7, 0x06, 0x00, 0x20, 0xFF, 0xD8});
  const TBytes Coil = WithCrc({0xF7, 0x05, 0x00, 0x00, 0xFF, 0x00});
  TBytes Flipped = WithCrc({0xF7, 0x03, 0x02, 0x00, 0x0C});
  // Changed after the checksum was added: the data byte turns from 0x0C to 0x0D while the CRC
  // still belongs to 0x0C.
  Flipped[4] ^= 0x01;
  struct TCase {
    const char* Name;
    TBytes Request, Answer;
    const char* Meaning;
    const char* Result;
  };
  // The foreign answers carry a correct CRC, so only their station, length or address can give
  // them away. In the exception answer, 0x86 is function 6 with the high bit set.
  const TCase Cases[] = {
      {"read", ReadVersion, WithCrc({0xF7, 0x03, 0x02, 0x00, 0x0C}),
       "ст. 247, ф. 3, адр. 254, кол. 1 → 12; CRC верна", "OK"},
      {"write echoed", WriteMove, WriteMove, "ст. 247, ф. 6, адр. 32, знач. -40; CRC верна", "OK"},
      {"coil on", Coil, Coil, "ст. 247, ф. 5, адр. 0, знач. ВКЛ; CRC верна", "OK"},
      {"exception", WithCrc({0xF7, 0x06, 0x00, 0x30, 0x00, 0x07}), WithCrc({0xF7, 0x86, 0x03}),
       "ст. 247, ф. 6, адр. 48, знач. 7; исключение 3: недопустимое значение; CRC верна",
       "исключение 3: недопустимое значение"},
      {"garbled", ReadVersion, Flipped, "ст. 247, ф. 3, адр. 254, кол. 1; CRC неверна", "CRC неверна"},
      {"silent", ReadVersion, {}, "ст. 247, ф. 3, адр. 254, кол. 1", "нет ответа"},
      {"cut short",
       ReadVersion,
       {0xF7, 0x03, 0x02, 0x00},
       "ст. 247, ф. 3, адр. 254, кол. 1",
       "неполный ответ"},
      {"another station", ReadVersion, WithCrc({0x01, 0x03, 0x02, 0x00, 0x0C}),
       "ст. 247, ф. 3, адр. 254, кол. 1; ответ ст. 1, ф. 3", "чужой ответ"},
      {"registers not asked for", ReadVersion, WithCrc({0xF7, 0x03, 0x04, 0x00, 0x0C, 0x00, 0x00}),
       "ст. 247, ф. 3, адр. 254, кол. 1; ответ ст. 247, ф. 3", "чужой ответ"},
      {"echo of another address", WriteMove, WithCrc({0xF7, 0x06, 0x00, 0x21, 0xFF, 0xD8}),
       "ст. 247, ф. 6, адр. 32, знач. -40; ответ ст. 247, ф. 6", "чужой ответ"},
  };
  for (const TCase& C : Cases) {
    const auto M = TExchangeText::Describe(C.Request, C.Answer);
    EXPECT_EQ(M.Meaning, C.Meaning) << C.Name;
    EXPECT_EQ(M.Result, C.Result) << C.Name;
  }
  EXPECT_EQ(TExchangeText::Hex({0xF7, 0x03, 0x00}), "F7 03 00");
  EXPECT_EQ(TExchangeText::FunctionName(16), "запись регистров");
  // A function without a name of its own falls back to its number.
  EXPECT_EQ(TExchangeText::FunctionName(8), "функция 8");
}
