#include "tags/NumberText.h"

#include <cctype>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/Exception.h"

namespace tags {
namespace {

std::string DecimalSeparator() {
  const std::lconv* L = std::localeconv();
  return (L != nullptr && L->decimal_point != nullptr && *L->decimal_point != '\0') ? L->decimal_point : ".";
}

std::string ThousandSeparator() {
  const std::lconv* L = std::localeconv();
  return (L != nullptr && L->thousands_sep != nullptr && *L->thousands_sep != '\0') ? L->thousands_sep : ",";
}

// The text without the blanks around it.
std::string_view Trimmed(const std::string& Text) {
  const std::size_t First = Text.find_first_not_of(" \t");
  if (First == std::string::npos) return {};
  const std::size_t Last = Text.find_last_not_of(" \t");
  return std::string_view(Text).substr(First, Last - First + 1);
}

}  // namespace

std::string FormatGeneral(double Value) {
  if (std::isnan(Value)) return "NAN";
  if (std::isinf(Value)) return Value > 0 ? "INF" : "-INF";
  char Buf[64];
  std::snprintf(Buf, sizeof Buf, "%.15g", Value);
  return Buf;
}

std::string FormatFloat(const std::string& Format, double Value) {
  if (!std::isfinite(Value)) return FormatGeneral(Value);
  // Split the pattern into the text before, the number part and the text after.
  std::string Before, After;
  int IntZeros = 0, FracZeros = 0, FracDigits = 0;
  bool Grouping = false, InFrac = false, NumberSeen = false, NumberDone = false;
  for (std::size_t I = 0; I < Format.size(); ++I) {
    const char Ch = Format[I];
    std::string& Text = NumberSeen ? After : Before;
    if (Ch == '"' || Ch == '\'') {
      const std::size_t End = Format.find(Ch, I + 1);
      const std::size_t Stop = End == std::string::npos ? Format.size() : End;
      Text += Format.substr(I + 1, Stop - I - 1);
      if (NumberSeen) NumberDone = true;
      I = Stop;
      continue;
    }
    const bool Placeholder = Ch == '0' || Ch == '#' || Ch == '.' || Ch == ',';
    if (!Placeholder || NumberDone) {
      if (NumberSeen) NumberDone = true;
      Text += Ch;
      continue;
    }
    NumberSeen = true;
    if (Ch == '.') {
      InFrac = true;
    } else if (Ch == ',') {
      if (!InFrac) Grouping = true;
    } else if (InFrac) {
      ++FracDigits;
      if (Ch == '0') FracZeros = FracDigits;
    } else if (Ch == '0') {
      ++IntZeros;
    }
  }
  if (!NumberSeen) return Before;

  // Halves round away from zero, as people expect of a display.
  double Magnitude = std::fabs(Value);
  const double Scale = std::pow(10.0, FracDigits);
  if (Magnitude * Scale < 1e15) Magnitude = std::round(Magnitude * Scale) / Scale;
  char Buf[512];
  std::snprintf(Buf, sizeof Buf, "%.*f", FracDigits, Magnitude);
  std::string Digits = Buf;
  // snprintf wrote the C locale's separator; split on whatever is not a digit.
  std::size_t Sep = 0;
  while (Sep < Digits.size() && std::isdigit(static_cast<unsigned char>(Digits[Sep]))) ++Sep;
  std::string Int = Digits.substr(0, Sep);
  std::string Frac = Sep < Digits.size() ? Digits.substr(Sep + 1) : "";
  while (static_cast<int>(Frac.size()) > FracZeros && !Frac.empty() && Frac.back() == '0') Frac.pop_back();
  const std::size_t Lead = Int.find_first_not_of('0');
  Int = Lead == std::string::npos ? "0" : Int.substr(Lead);
  if (Int == "0" && IntZeros == 0) Int.clear();
  if (static_cast<int>(Int.size()) < IntZeros) Int = std::string(IntZeros - Int.size(), '0') + Int;
  if (Grouping) {
    const std::string Thousands = ThousandSeparator();
    std::string Grouped;
    for (std::size_t I = 0; I < Int.size(); ++I) {
      if (I > 0 && (Int.size() - I) % 3 == 0) Grouped += Thousands;
      Grouped += Int[I];
    }
    Int = Grouped;
  }
  if (Int.empty() && Frac.empty()) Int.push_back('0');
  const std::string Number = Frac.empty() ? Int : Int + DecimalSeparator() + Frac;
  const bool Zero = Number.find_first_not_of("0.,") == std::string::npos;
  return Before + (Value < 0 && !Zero ? "-" : "") + Number + After;
}

bool ParseNumber(const std::string& Text, double& Value) {
  // strtod would stop at a NUL and take the prefix for the whole text.
  if (Text.find('\0') != std::string::npos) return false;
  const std::string_view Body = Trimmed(Text);
  if (Body.empty()) return false;
  // Decimal numbers only: no hexadecimal, infinity or NaN spellings.
  for (char Ch : Body)
    if (std::isalpha(static_cast<unsigned char>(Ch)) && Ch != 'e' && Ch != 'E') return false;
  const std::string Copy(Body);
  char* End = nullptr;
  errno = 0;
  const double Parsed = std::strtod(Copy.c_str(), &End);
  // ERANGE: beyond what a double holds; the result came back as infinity, or
  // rounded towards zero (to 0 or a subnormal).
  if (End != Copy.c_str() + Copy.size() || errno == ERANGE || !std::isfinite(Parsed)) return false;
  Value = Parsed;
  return true;
}

double StrToFloat(const std::string& Text) {
  double Value = 0;
  if (!ParseNumber(Text, Value)) throw Exception("'" + Text + "' is not a valid floating point value");
  return Value;
}

std::int32_t StrToInt(const std::string& Text) {
  const std::string_view Body = Trimmed(Text);
  const bool Signed = !Body.empty() && (Body.front() == '-' || Body.front() == '+');
  const bool Negative = Signed && Body.front() == '-';
  // The magnitude of the most negative value; the loop stops once past it,
  // long before the accumulator could overflow.
  constexpr std::int64_t Limit = std::int64_t{1} << 31;
  std::int64_t Magnitude = 0;
  bool Valid = Body.size() > (Signed ? 1u : 0u);
  for (std::size_t I = Signed ? 1 : 0; Valid && I < Body.size(); ++I) {
    if (Body[I] < '0' || Body[I] > '9') {
      Valid = false;
      break;
    }
    Magnitude = Magnitude * 10 + (Body[I] - '0');
    Valid = Magnitude <= Limit;
  }
  if (!Valid || (!Negative && Magnitude == Limit))
    throw Exception("'" + Text + "' is not a valid integer value");
  return static_cast<std::int32_t>(Negative ? -Magnitude : Magnitude);
}

}  // namespace tags
