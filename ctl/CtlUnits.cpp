/*
 * Settles which pulses-per-mm setting a command uses and turns pulse values into lengths for
 * printed lines and JSON. AddUnitsOptions has the parser fill TUnitsOptions with raw text, so
 * ResolvePulsesPerMm must run after parsing; it makes an optional number of that text or of a
 * parameter file's key. MmSuffix takes the optional and stays silent without it, while JsonMm
 * needs a number already settled. Both ask UnitOfKey which keys carry a length, so they cover the
 * same ones.
 */
#include "ctl/CtlUnits.h"

#include <CLI/CLI.hpp>
#include <cstdio>

#include "app/device/ParamSet.h"
#include "app/model/Units.h"
#include "platform/IniFile.h"

namespace ctl {
namespace {

// The same limits are spelled out in ProblemEnglish and in the option's help, so a change to them
// has to reach all three.
const char* const Rule = "a number of pulses per mm from 0.001 to 1000000";

std::string ProblemEnglish(units::TProblem Problem) {
  switch (Problem) {
    case units::TProblem::NotANumber:
      return "is not a number";
    case units::TProblem::TooSmall:
      return "is less than 0.001";
    case units::TProblem::TooLarge:
      return "is more than 1000000";
    case units::TProblem::None:
      break;
  }
  return {};
}

// The unit of a value the tool reads: the program's rows by their keys, and
// the pulse counter, a position.
std::optional<units::TUnit> UnitOfKey(const std::string& Key) {
  if (Key == "Impulse") return units::TUnit::Mm;
  // Mode rows are passed over and end at nullopt, as unknown keys do.
  for (const motion::TValue& V : motion::Values())
    if (!V.IsMode && V.FileKey() == Key) return units::UnitOf(V.Row);
  return std::nullopt;
}

// File's PulsesPerMm=, when it has one; false (with Problem) for a value
// that is none, or for a file that cannot be read when Needed.
bool FromFile(const std::string& File, bool Needed, std::optional<double>& PulsesPerMm,
              std::string& Problem) {
  std::optional<std::string> Text;
  if (Needed) {
    try {
      Text = TParamSet::Read(File).PulsesPerMm;
    } catch (const std::exception& E) {
      // Its message names the file.
      Problem = E.what();
      return false;
    }
  } else {
    // Here a file without the key is no error: Text stays unset and the command goes on in pulses
    // only.
    const TIniFile Ini(File);
    if (Ini.ValueExists("Settings", "PulsesPerMm")) Text = Ini.ReadString("Settings", "PulsesPerMm", "");
  }
  if (!Text) return true;
  const units::TPulsesPerMm P = units::ParsePulsesPerMm(*Text);
  if (!P.Ok()) {
    Problem = File + ": PulsesPerMm=" + *Text + " " + ProblemEnglish(P.Problem) + ": it takes " + Rule +
              ", or nothing for pulses only";
    return false;
  }
  // An empty PulsesPerMm= parses as Ok with no value, so it leaves the setting off instead of
  // failing.
  PulsesPerMm = P.Value;
  return true;
}

}  // namespace

void AddUnitsOptions(CLI::App& Command, TUnitsOptions& O) {
  Command
      .add_option("--pulses-per-mm", O.PulsesPerMm,
                  "mm beside the pulses, at X pulses per mm (0.001 to 1000000, 78.74 or 78,74); wins over "
                  "a parameter file's PulsesPerMm=")
      ->type_name("X")
      ->check(CLI::Validator(
          [](const std::string& Text) -> std::string {
            const units::TPulsesPerMm P = units::ParsePulsesPerMm(Text);
            // Text that parses as Ok without a value is refused here, though a file may hold it.
            if (P.Ok() && P.Value) return {};
            return "'" + Text + "' " + (P.Ok() ? "is not a number" : ProblemEnglish(P.Problem)) +
                   ": it takes " + Rule;
          },
          ""));
  Command
      .add_option("--units-from", O.UnitsFrom,
                  std::string("the pulses per mm from this parameter file's PulsesPerMm=") +
                      (Command.get_name() == "read" ? " (default: the -o file's, when it has one)" : ""))
      ->type_name("FILE");
}

bool ResolvePulsesPerMm(const TUnitsOptions& O, const std::string& Output, std::optional<double>& PulsesPerMm,
                        std::string& Problem) {
  // Cleared first, since the paths that find no setting return true without assigning it.
  PulsesPerMm.reset();
  if (!O.PulsesPerMm.empty()) {
    PulsesPerMm = units::ParsePulsesPerMm(O.PulsesPerMm).Value;
    return true;
  }
  // The first source named decides alone: if this file lacks the key, Output is not tried.
  if (!O.UnitsFrom.empty()) return FromFile(O.UnitsFrom, true, PulsesPerMm, Problem);
  if (!Output.empty()) return FromFile(Output, false, PulsesPerMm, Problem);
  return true;
}

std::string MmSuffix(const std::string& Key, double Pulses, const std::optional<double>& PulsesPerMm) {
  const std::optional<units::TUnit> Unit = UnitOfKey(Key);
  if (!PulsesPerMm || !Unit) return {};
  // With 100 pulses per mm, a Move_1 of 500 pulses gives " (5 mm)".
  return " (" + units::FormatMm(units::ToMm(Pulses, *PulsesPerMm), '.') + " " + units::UnitEnglish(*Unit) +
         ")";
}

std::string JsonNumber(double V) {
  char Buf[32];
  std::snprintf(Buf, sizeof Buf, "%.15g", V);
  std::string Out = Buf;
  // Under a comma locale too.
  for (char& C : Out)
    if (C == ',') C = '.';
  return Out;
}

std::string JsonMm(const std::vector<TReading>& Values, double PulsesPerMm) {
  std::string Out = "{";
  // Readings without a value or a length are skipped, so the comma depends on whether Out has
  // grown past its opening brace.
  for (const TReading& R : Values)
    if (R.Value && UnitOfKey(R.Key))
      Out += (Out.size() > 1 ? ",\"" : "\"") + R.Key + "\":" + JsonNumber(units::ToMm(*R.Value, PulsesPerMm));
  return Out + "}";
}

}  // namespace ctl
