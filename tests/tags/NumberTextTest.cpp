// Number text: parsing of decimal and integer text.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/Exception.h"
#include "tags/NumberText.h"
#include "tests/common/Pump.h"

using testsupport::ExceptionMessage;

namespace {

// runtime_error hands its message back as a C string, so a message quoting
// text with a NUL reads only up to the NUL.
std::string AsReported(const std::string& Message) { return Message.c_str(); }

// Checks the two entry points against the same rows: ParseNumber reports a refusal by returning
// false, StrToFloat by throwing.
TEST(NumberText, DecimalTextTable) {
  struct TRow {
    std::string Text;
    bool Valid;
    double Value;
  };
  // Blanks and tabs are accepted around the number but not inside it. 2.2250738585072014e-308 is
  // the smallest normal double and passes, while 1e-310, which a double could hold only with
  // reduced precision, is refused. Texts with a NUL pass their length explicitly, since the
  // constructor would otherwise stop at the NUL; the literal is split because "\034" would be read
  // as one octal escape.
  const TRow Rows[] = {
      {"0", true, 0},
      {"0.0", true, 0},
      {"-0", true, 0},
      {" 1.5 ", true, 1.5},
      {"\t-2.25\t", true, -2.25},
      {"+7", true, 7},
      {".5", true, 0.5},
      {"1.5e3", true, 1500},
      {"1E-2", true, 0.01},
      {"1e-300", true, 1e-300},
      {"1.7976931348623157e308", true, 1.7976931348623157e308},
      {"2.2250738585072014e-308", true, 2.2250738585072014e-308},
      // Out of a double's range: not infinity, not 0.
      {"1e400", false, 0},
      {"-1e400", false, 0},
      {"1.8e308", false, 0},
      {"1e-400", false, 0},
      {"-1e-400", false, 0},
      {"1e-310", false, 0},
      // A NUL ends the text for strtod, not for us.
      {std::string("12\0"
                   "34",
                   5),
       false, 0},
      {std::string("12\0", 3), false, 0},
      {std::string("\0", 1), false, 0},
      {"", false, 0},
      {"   ", false, 0},
      {"inf", false, 0},
      {"-INF", false, 0},
      {"infinity", false, 0},
      {"nan", false, 0},
      {"0x10", false, 0},
      {"1,5", false, 0},
      {"12x", false, 0},
      {"1e", false, 0},
      {"1 5", false, 0},
      {"- 1", false, 0},
  };
  for (const TRow& R : Rows) {
    // The length tells apart rows that print alike, such as "12" followed by a NUL.
    SCOPED_TRACE("text '" + R.Text + "' of " + std::to_string(R.Text.size()) + " chars");
    // A marker that no row expects, so a write on refusal would show.
    double Value = -123;
    EXPECT_EQ(tags::ParseNumber(R.Text, Value), R.Valid);
    if (R.Valid) {
      EXPECT_EQ(Value, R.Value);
      EXPECT_EQ(tags::StrToFloat(R.Text), R.Value);
    } else {
      EXPECT_EQ(Value, -123) << "a refused text must not touch the value";
      // The expected message goes through AsReported because it quotes the text: for "12" plus a
      // NUL both sides end after "'12".
      EXPECT_EQ(ExceptionMessage([&] { tags::StrToFloat(R.Text); }),
                AsReported("'" + R.Text + "' is not a valid floating point value"));
    }
  }
}

// StrToInt has no variant here that returns a flag, so a refusal is seen only through its
// exception.
TEST(NumberText, IntegerTextTable) {
  struct TRow {
    std::string Text;
    bool Valid;
    std::int32_t Value;
  };
  // The range is that of a 32-bit signed integer, and both ends are valid. INT32_MIN is the
  // delicate one: its magnitude, 2147483648, does not fit as a positive value, so the sign has to
  // be considered before the range check. Text with a fraction or an exponent is refused even when
  // the number is whole, as in "1.0" and "1e3".
  const TRow Rows[] = {
      {"0", true, 0},
      {"-0", true, 0},
      {"42", true, 42},
      {" +17 ", true, 17},
      {"\t-5\t", true, -5},
      {"007", true, 7},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, INT32_MIN},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"99999999999999999999999", false, 0},
      {"", false, 0},
      {"  ", false, 0},
      {"-", false, 0},
      {"+", false, 0},
      {"+-1", false, 0},
      {"--1", false, 0},
      {"- 1", false, 0},
      {"1.5", false, 0},
      {"1.0", false, 0},
      {"1e3", false, 0},
      {"0x10", false, 0},
      {"12 34", false, 0},
      {std::string("12\0"
                   "34",
                   5),
       false, 0},
      {std::string("12\0", 3), false, 0},
  };
  for (const TRow& R : Rows) {
    SCOPED_TRACE("text '" + R.Text + "' of " + std::to_string(R.Text.size()) + " chars");
    if (R.Valid) {
      EXPECT_EQ(tags::StrToInt(R.Text), R.Value);
    } else {
      EXPECT_EQ(ExceptionMessage([&] { tags::StrToInt(R.Text); }),
                AsReported("'" + R.Text + "' is not a valid integer value"));
    }
  }
}

}  // namespace
