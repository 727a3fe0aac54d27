#pragma once

#include <cstdint>
#include <string>

// Number text in the user's locale (the decimal separator of the current C
// locale, which the program sets from the environment).
namespace tags {

// General form: at most 15 significant digits, no trailing zeros.
std::string FormatGeneral(double Value);

// Formats with a float pattern: '0' a digit that is always shown, '#' a digit
// shown when significant, '.' the decimal separator, ',' (in the integer
// part) thousands grouping; text in single or double quotes and every other
// character is copied. "0.00" gives 3.14; "#,##0.0 V" gives 1,234.5 V.
std::string FormatFloat(const std::string& Format, double Value);

// A whole decimal number (surrounding blanks allowed) in the user's locale,
// finite and in a double's normal range (0 included): text that would come
// back as infinity, 0 or a subnormal is refused. Value is left alone then.
bool ParseNumber(const std::string& Text, double& Value);

// ParseNumber for text from the operator or a file: raises
// "'<text>' is not a valid floating point value".
double StrToFloat(const std::string& Text);

// A whole decimal integer with optional sign and surrounding blanks, in the
// 32-bit signed range; otherwise raises "'<text>' is not a valid integer value".
std::int32_t StrToInt(const std::string& Text);

}  // namespace tags
