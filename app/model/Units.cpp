/*
 * Parses and prints the pulses-per-millimetre setting and turns pulse values into millimetre
 * texts. Input may use a point or a comma, while output takes its separator from the caller or, in
 * HintText, from the C locale. HintText joins the steps: the row gives the unit, ToMm divides,
 * FormatMm rounds and trims.
 */
#include "app/model/Units.h"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>

namespace units {
namespace {

// snprintf writes the C locale's separator; whatever is not a digit or the
// sign is it.
std::string WithSeparator(std::string Text, char Separator) {
  // Works only on plain fixed notation: the letter of an exponent would be replaced too.
  for (char& C : Text)
    if ((C < '0' || C > '9') && C != '-') C = Separator;
  return Text;
}

}  // namespace

// Rebuilds the text with a point for std::from_chars, which ignores the locale. ",5" becomes ".5";
// a second separator, as in "1.000,5", is refused. Blank text returns a default result, not
// NotANumber.
TPulsesPerMm ParsePulsesPerMm(std::string_view Text) {
  const std::size_t First = Text.find_first_not_of(" \t");
  if (First == std::string_view::npos) return {};
  const std::string_view Body = Text.substr(First, Text.find_last_not_of(" \t") - First + 1);
  std::string Plain;
  bool Separator = false, Digit = false, Whole = false;
  for (std::size_t I = 0; I < Body.size(); ++I) {
    const char C = Body[I];
    if (C >= '0' && C <= '9') {
      Digit = true;
      // Notes a non-zero digit before the separator, which later tells overflow from underflow.
      Whole = Whole || (C != '0' && !Separator);
      Plain += C;
    } else if ((C == '.' || C == ',') && !Separator) {
      Separator = true;
      Plain += '.';
    } else if ((C == '-' || C == '+') && I == 0) {
      // A plus is dropped because from_chars does not accept one. A minus is kept, so "-5" is
      // reported as too small, not as no number.
      if (C == '-') Plain += C;
    } else {
      return {std::nullopt, TProblem::NotANumber};
    }
  }
  if (!Digit) return {std::nullopt, TProblem::NotANumber};
  double Value = 0;
  const auto [End, Error] = std::from_chars(Plain.data(), Plain.data() + Plain.size(), Value);
  // Only digit runs too long for a double get here: digits before the point
  // that are not all 0 make it too large, zeros to no end after it too small.
  if (Error != std::errc() || End != Plain.data() + Plain.size())
    return {std::nullopt, Whole && Plain.front() != '-' ? TProblem::TooLarge : TProblem::TooSmall};
  if (!(Value >= MinPulsesPerMm)) return {std::nullopt, TProblem::TooSmall};
  if (Value > MaxPulsesPerMm) return {std::nullopt, TProblem::TooLarge};
  return {Value, TProblem::None};
}

std::string ProblemRussian(TProblem Problem) {
  switch (Problem) {
    case TProblem::NotANumber:
      return "не число";
    case TProblem::TooSmall:
      return "меньше 0,001";
    case TProblem::TooLarge:
      return "больше 1000000";
    case TProblem::None:
      break;
  }
  return {};
}

std::string RuleRussian() { return "число от 0,001 до 1000000"; }

std::string PulsesPerMmText(double PulsesPerMm, char Separator) {
  // The shortest text that reads back as the same number.
  char Buf[400];
  const auto Done = std::to_chars(Buf, Buf + sizeof Buf, PulsesPerMm, std::chars_format::fixed);
  return WithSeparator(std::string(Buf, Done.ptr), Separator);
}

std::optional<TUnit> UnitOf(motion::TRow Row) {
  switch (Row) {
    case motion::TRow::Move:
      return TUnit::Mm;
    case motion::TRow::Vel:
      return TUnit::MmPerS;
    case motion::TRow::Acc:
    case motion::TRow::Dcc:
      return TUnit::MmPerS2;
    // A delay has no length in it, so HintText gives nothing for this row.
    case motion::TRow::Time:
      break;
  }
  return std::nullopt;
}

const char* UnitRussian(TUnit Unit) {
  switch (Unit) {
    case TUnit::Mm:
      return "мм";
    case TUnit::MmPerS:
      return "мм/с";
    case TUnit::MmPerS2:
      break;
  }
  return "мм/с²";
}

const char* UnitEnglish(TUnit Unit) {
  switch (Unit) {
    case TUnit::Mm:
      return "mm";
    case TUnit::MmPerS:
      return "mm/s";
    case TUnit::MmPerS2:
      break;
  }
  return "mm/s²";
}

double ToMm(double Pulses, double PulsesPerMm) { return Pulses / PulsesPerMm; }

std::string FormatMm(double Mm, char Separator) {
  // Handled first, since WithSeparator would overwrite the letters of "inf". NaN fails both
  // comparisons and ends as "NAN".
  if (!std::isfinite(Mm)) return Mm > 0 ? "INF" : Mm < 0 ? "-INF" : "NAN";
  const double Size = std::fabs(Mm);
  int Decimals = 3;
  // Keeps three significant digits for small values: 0.01234 has a floored logarithm of -2, so 4
  // decimals and "0.0123". Twelve decimals is the limit.
  if (Size > 0 && Size < 0.1) Decimals = std::min(12, 2 - static_cast<int>(std::floor(std::log10(Size))));
  char Buf[64];
  std::snprintf(Buf, sizeof Buf, "%.*f", Decimals, Size);
  std::string Text = WithSeparator(Buf, Separator);
  // Zeros are trimmed only behind a separator, or "100" would shrink to "1". "2.500" becomes "2.5"
  // and "2.000" becomes "2".
  if (Text.find(Separator) != std::string::npos) {
    while (Text.back() == '0') Text.pop_back();
    if (Text.back() == Separator) Text.pop_back();
  }
  // Size was printed without its sign, which is added only if a digit other than 0 survived the
  // rounding: -1e-14 gives "0", not "-0".
  const bool Zero = Text.find_first_not_of(std::string("0") + Separator) == std::string::npos;
  return Zero ? "0" : (Mm < 0 ? "-" : "") + Text;
}

char LocaleSeparator() {
  const std::lconv* L = std::localeconv();
  return L != nullptr && L->decimal_point != nullptr && *L->decimal_point != '\0' ? *L->decimal_point : '.';
}

std::optional<std::string> HintText(motion::TRow Row, double Pulses, double PulsesPerMm) {
  const std::optional<TUnit> Unit = UnitOf(Row);
  if (!Unit) return std::nullopt;
  return FormatMm(ToMm(Pulses, PulsesPerMm), LocaleSeparator()) + " " + UnitRussian(*Unit);
}

}  // namespace units
