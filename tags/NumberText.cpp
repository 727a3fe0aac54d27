#include "tags/NumberText.h"

#include <cctype>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>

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
  while (Int.size() > 1 && Int[0] == '0') Int.erase(0, 1);
  if (Int == "0" && IntZeros == 0) Int.clear();
  while (static_cast<int>(Int.size()) < IntZeros) Int.insert(0, "0");
  if (Grouping) {
    const std::string Thousands = ThousandSeparator();
    for (std::size_t Pos = Int.size(); Pos > 3; Pos -= 3) Int.insert(Pos - 3, Thousands);
  }
  std::string Number = Int;
  if (!Frac.empty()) Number += DecimalSeparator() + Frac;
  if (Number.empty()) Number = "0";
  const bool Zero = Number.find_first_not_of("0.,") == std::string::npos;
  if (Value < 0 && !Zero) Number.insert(0, "-");
  return Before + Number + After;
}

bool ParseNumber(const std::string& Text, double& Value) {
  const std::size_t First = Text.find_first_not_of(" \t");
  if (First == std::string::npos) return false;
  const std::size_t Last = Text.find_last_not_of(" \t");
  const std::string Body = Text.substr(First, Last - First + 1);
  // Decimal numbers only: no hexadecimal, infinity or NaN spellings.
  for (char Ch : Body)
    if (std::isalpha(static_cast<unsigned char>(Ch)) && Ch != 'e' && Ch != 'E') return false;
  char* End = nullptr;
  const double Parsed = std::strtod(Body.c_str(), &End);
  if (End == Body.c_str() || *End != '\0') return false;
  Value = Parsed;
  return true;
}

}  // namespace tags
