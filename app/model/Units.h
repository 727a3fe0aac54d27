#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/model/MotionModel.h"

// Lengths in the operator's units: the controller counts pulses, the
// operator thinks in millimetres. One setting, pulses per millimetre, turns
// a row's value into mm, mm/s or mm/s²; without it everything stays in pulses.
namespace units {

// A motor that makes fewer than one pulse per metre, or more than a million
// per millimetre, is a typing mistake rather than a machine.
inline constexpr double MinPulsesPerMm = 0.001;
inline constexpr double MaxPulsesPerMm = 1e6;

enum class TProblem { None, NotANumber, TooSmall, TooLarge };

struct TPulsesPerMm {
  std::optional<double> Value;  // none: pulses only
  TProblem Problem = TProblem::None;
  bool Ok() const { return Problem == TProblem::None; }
};

// The setting's text: blanks only is none; else a decimal number (point or
// comma as the separator, no exponent, no grouping) from MinPulsesPerMm to
// MaxPulsesPerMm. Anything else is a problem and no value.
TPulsesPerMm ParsePulsesPerMm(std::string_view Text);
// What is wrong, as a short phrase: "не число", "меньше 0,001" ...
std::string ProblemRussian(TProblem Problem);
// The rule, for the operator: "число от 0,001 до 1000000".
std::string RuleRussian();

// The setting as the field and the file show it, with Separator as the
// decimal separator; ParsePulsesPerMm reads it back as it was.
std::string PulsesPerMmText(double PulsesPerMm, char Separator);

enum class TUnit { Mm, MmPerS, MmPerS2 };
// Travel in mm, speed in mm/s, acceleration and deceleration in mm/s²; the
// delay is a time and has none.
std::optional<TUnit> UnitOf(motion::TRow Row);
const char* UnitRussian(TUnit Unit);
const char* UnitEnglish(TUnit Unit);

double ToMm(double Pulses, double PulsesPerMm);
// No grouping, trailing zeros dropped; three decimals, or three significant
// digits below 0.1, so that a small value never shows as 0.
std::string FormatMm(double Mm, char Separator);

// The decimal separator of the current C locale, as the editor's number
// text has it.
char LocaleSeparator();

// Row Row's value Pulses in the operator's units, in the locale's form:
// "5 мм", "12,5 мм/с". None for the delay.
std::optional<std::string> HintText(motion::TRow Row, double Pulses, double PulsesPerMm);

}  // namespace units
