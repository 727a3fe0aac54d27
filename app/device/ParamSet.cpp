/*
 * Reads and writes the INI-style parameter file and parses a time in milliseconds out of text.
 * Reading keeps the values as the text found, so a malformed number passes through unnoticed here;
 * writing takes numbers and formats them itself. Both directions walk motion::Values(), so one
 * index into a Program vector means the same value in either. The functions are static and keep
 * nothing between calls.
 */
#include "app/device/ParamSet.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "app/device/DeviceMap.h"
#include "app/model/MotionModel.h"
#include "app/model/Units.h"
#include "platform/Exception.h"
#include "platform/IniFile.h"
#include "tags/NumberText.h"

TParamSet TParamSet::Read(const std::string& FileName) {
  using TWhy = TUnreadableParamFile::TWhy;
  const TIniFile Ini(FileName);
  // The order of these checks decides which reason is reported when more than one applies. A
  // failure text with error number 0 is classed as NotAFile, any other number as System.
  if (!Ini.ReadFailure().empty())
    throw TUnreadableParamFile(FileName, Ini.ReadError() != 0 ? TWhy::System : TWhy::NotAFile,
                               Ini.ReadError(), Ini.ReadFailure());
  if (!Ini.Exists()) throw TUnreadableParamFile(FileName, TWhy::Missing, ENOENT, std::strerror(ENOENT));
  if (Ini.Binary()) throw TUnreadableParamFile(FileName, TWhy::NotText, 0, "Not a text file");
  TParamSet Set;
  Set.Duplicates = DuplicatesOf(Ini);
  Set.Port = Ini.ReadString("Settings", "Port", "COM1");
  Set.Type = Ini.ReadString("Settings", "Type", "0");
  // Files saved before the two were kept lack them.
  Set.Timeout = Ini.ReadString("Settings", "Timeout", std::to_string(devicemap::SerialLine().Timeout));
  Set.WriteReadDelay =
      Ini.ReadString("Settings", "WriteReadDelay", std::to_string(devicemap::SerialLine().WriteReadDelay));
  // The key is asked for first because a fallback text could not tell a missing key from an empty
  // one: present but empty gives an empty string, missing gives no value.
  if (Ini.ValueExists("Settings", "PulsesPerMm"))
    Set.PulsesPerMm = Ini.ReadString("Settings", "PulsesPerMm", "");
  // A missing key still takes its place as nullopt; skipping it would shift the later values
  // against Values().
  for (const motion::TValue& V : motion::Values())
    Set.Program.push_back(Ini.ValueExists("Program", V.FileKey())
                              ? std::optional<std::string>(Ini.ReadString("Program", V.FileKey(), ""))
                              : std::nullopt);
  return Set;
}

std::vector<TIniFile::TDuplicate> TParamSet::DuplicatesOf(const TIniFile& Ini) {
  // Has to name the same keys as Read: one read there but not listed here would have its
  // duplicates dropped.
  std::vector<std::pair<std::string, std::string>> Names = {{"Settings", "Port"},
                                                            {"Settings", "Type"},
                                                            {"Settings", "Timeout"},
                                                            {"Settings", "WriteReadDelay"},
                                                            {"Settings", "PulsesPerMm"}};
  for (const motion::TValue& V : motion::Values()) Names.emplace_back("Program", V.FileKey());
  std::vector<TIniFile::TDuplicate> Out;
  for (const TIniFile::TDuplicate& D : Ini.Duplicates())
    if (std::any_of(Names.begin(), Names.end(), [&D](const auto& N) {
          // A section given twice matches on its name alone. any_of stops at the first hit, so a
          // doubled Settings section is added once although five names match it.
          return TIniFile::SameName(D.Section, N.first) &&
                 (D.IsSection || TIniFile::SameName(D.Key, N.second));
        }))
      Out.push_back(D);
  return Out;
}

void TParamSet::Write(const std::string& FileName, const std::string& Port, int Type, std::int32_t Timeout,
                      std::int32_t WriteReadDelay, const std::vector<double>& Program,
                      const std::optional<double>& PulsesPerMm) {
  const std::vector<motion::TValue>& Keys = motion::Values();
  // Checked before the file is touched, so a Program of the wrong length changes nothing on disk.
  if (Program.size() != Keys.size()) throw Exception("Out of bounds!");
  TIniFile Ini(FileName);
  Ini.WriteString("Settings", "Port", Port);
  Ini.WriteString("Settings", "Type", std::to_string(Type));
  Ini.WriteString("Settings", "Timeout", std::to_string(Timeout));
  Ini.WriteString("Settings", "WriteReadDelay", std::to_string(WriteReadDelay));
  // Older programs skip the key, so it may stand in any file; without a
  // setting there is none to add.
  if (PulsesPerMm)
    Ini.WriteString("Settings", "PulsesPerMm",
                    units::PulsesPerMmText(*PulsesPerMm, units::LocaleSeparator()));
  else if (Ini.ValueExists("Settings", "PulsesPerMm"))
    Ini.WriteString("Settings", "PulsesPerMm", "");
  for (std::size_t I = 0; I < Keys.size(); ++I)
    Ini.WriteString("Program", Keys[I].FileKey(), tags::FormatGeneral(Program[I]));
  Ini.UpdateFile();
}

std::optional<std::int32_t> TParamSet::Milliseconds(const std::string& Text, std::int32_t Min,
                                                    std::int32_t Max) {
  const std::size_t First = Text.find_first_not_of(" \t");
  // Also guarantees First <= Last for the loop.
  if (First == std::string::npos) return std::nullopt;
  const std::size_t Last = Text.find_last_not_of(" \t");
  // 64 bits, because Value may be as large as Max before the next digit multiplies it by ten. With
  // Max 5000, "12345" goes 1, 12, 123, 1234, 12345 and stops there.
  std::int64_t Value = 0;
  for (std::size_t I = First; I <= Last; ++I) {
    if (Text[I] < '0' || Text[I] > '9') return std::nullopt;
    Value = Value * 10 + (Text[I] - '0');
    // Stops long digit runs before they overflow.
    if (Value > Max) return std::nullopt;
  }
  // Min can be tested only after the last digit: with Min 100, "250" passes through 2 and 25.
  if (Value < Min) return std::nullopt;
  return static_cast<std::int32_t>(Value);
}
