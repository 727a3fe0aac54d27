/*
 * Translates between a .kvx file and the parameter set, with motion::Values() fixing both the keys
 * and the order of the program's values. Reading keeps values as text, so a malformed number shows
 * only when the caller parses it.
 */
#include "app/ParamSet.h"

#include <cerrno>
#include <cstring>

#include "app/model/MotionModel.h"
#include "platform/Exception.h"
#include "platform/IniFile.h"
#include "tags/NumberText.h"

TParamSet TParamSet::Read(const std::string& FileName) {
  const TIniFile Ini(FileName);
  std::string Failure = Ini.ReadFailure();
  if (Failure.empty() && !Ini.Exists()) Failure = std::strerror(ENOENT);
  if (Failure.empty() && Ini.Binary()) Failure = "Not a text file";
  if (!Failure.empty()) throw Exception("Unable to read " + FileName + ": " + Failure);
  TParamSet Set;
  Set.Port = Ini.ReadString("Settings", "Port", "COM1");
  Set.Type = Ini.ReadString("Settings", "Type", "0");
  for (const motion::TValue& V : motion::Values())
    Set.Program.push_back(Ini.ValueExists("Program", V.FileKey())
                              ? std::optional<std::string>(Ini.ReadString("Program", V.FileKey(), ""))
                              : std::nullopt);
  return Set;
}

void TParamSet::Write(const std::string& FileName, const std::string& Port, int Type,
                      const std::vector<double>& Program) {
  const std::vector<motion::TValue>& Keys = motion::Values();
  // Checked before the file is opened, because the loop below indexes Program by the count of
  // Keys.
  if (Program.size() != Keys.size()) throw Exception("Out of bounds!");
  TIniFile Ini(FileName);
  Ini.WriteString("Settings", "Port", Port);
  Ini.WriteString("Settings", "Type", std::to_string(Type));
  for (std::size_t I = 0; I < Keys.size(); ++I)
    Ini.WriteString("Program", Keys[I].FileKey(), tags::FormatGeneral(Program[I]));
  Ini.UpdateFile();
}
