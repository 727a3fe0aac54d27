// Number text: arbitrary text through the parsers; a parsed number written in
// the general form reads back as the same number to 15 significant digits.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <string>

#include "fuzz/FuzzInput.h"
#include "platform/Exception.h"
#include "tags/NumberText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const std::string Text(reinterpret_cast<const char*>(Data), Size);

  double Value = 12345.0;
  const bool Parsed = tags::ParseNumber(Text, Value);
  if (!Parsed) FUZZ_CHECK(Value == 12345.0);

  bool Raised = false;
  double Strict = 0;
  try {
    Strict = tags::StrToFloat(Text);
  } catch (const Exception&) {
    Raised = true;
  }
  FUZZ_CHECK(Raised != Parsed);
  if (Parsed) FUZZ_CHECK(Strict == Value);

  try {
    const std::int32_t I = tags::StrToInt(Text);
    double D = 0;
    FUZZ_CHECK(tags::ParseNumber(Text, D) && D == I);
  } catch (const Exception&) {
  }

  if (!Parsed) return 0;
  FUZZ_CHECK(std::isfinite(Value));
  FUZZ_CHECK(Value == 0 || std::fabs(Value) >= DBL_MIN);
  const std::string General = tags::FormatGeneral(Value);
  double Again = 0;
  if (!tags::ParseNumber(General, Again)) {
    // At the ends of the range the 15-digit text lies just outside it (the
    // largest double gives 1.79769313486232e+308), and is refused.
    FUZZ_CHECK(std::fabs(Value) >= 1.7976931348623e308 || std::fabs(Value) < 2.2250738585073e-308);
    return 0;
  }
  // Fifteen digits are within half a unit of the last one, and reading them
  // back rounds once more, to the nearest double.
  FUZZ_CHECK(std::fabs(Again - Value) <= (5e-15 + DBL_EPSILON) * std::fabs(Value));
  return 0;
}
