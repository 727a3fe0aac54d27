#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ctl/CtlSession.h"

namespace CLI {
class App;
}

// Lengths in millimetres beside the pulses that status and read print, from
// the pulses per millimetre that --pulses-per-mm or a parameter file's
// PulsesPerMm= gives.
namespace ctl {

struct TUnitsOptions {
  std::string PulsesPerMm;  // --pulses-per-mm, as given; empty when not
  std::string UnitsFrom;    // --units-from FILE
};

// --pulses-per-mm and --units-from on a command, into O.
void AddUnitsOptions(CLI::App& Command, TUnitsOptions& O);

// The pulses per millimetre of a command: --pulses-per-mm wins over
// --units-from's file, which wins over Output (read's -o file, when it
// exists and has the key). False, with one line in Problem that names the
// file and the key, when the file that counts cannot give it.
bool ResolvePulsesPerMm(const TUnitsOptions& O, const std::string& Output, std::optional<double>& PulsesPerMm,
                        std::string& Problem);

// " (5 mm)", " (12.5 mm/s)", " (1000 mm/s²)" for a value with a length in
// it (travel, speed, acceleration, deceleration, the pulse counter); empty
// for the others and without a setting.
std::string MmSuffix(const std::string& Key, double Pulses, const std::optional<double>& PulsesPerMm);

// The values that have a length, in mm, mm/s or mm/s² by key, as a JSON
// object: {"Move_1":5,...}.
std::string JsonMm(const std::vector<TReading>& Values, double PulsesPerMm);

// A JSON number, in the C locale's form.
std::string JsonNumber(double V);

}  // namespace ctl
