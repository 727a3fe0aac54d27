#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Exception.h"
#include "platform/IniFile.h"

// A file that cannot be a parameter set: missing, unreadable or not text.
// what() says so in English; the fields let the windows say it in theirs.
class TUnreadableParamFile : public Exception {
 public:
  enum class TWhy { Missing, System, NotAFile, NotText };
  TUnreadableParamFile(const std::string& File, TWhy Why, int Error, const std::string& Text)
      : Exception("Unable to read " + File + ": " + Text), File(File), Why(Why), Error(Error) {}
  std::string File;
  TWhy Why;
  int Error;  // the system's error number when Why is System
};

// What a .kvx parameter file holds, without the device module or the windows:
// the port name, the movement type, the port's time-out and write-read
// delay, and the motion program's texts in the model's order. The windows'
// load and save commands and tarnvikctl both read and write the file through
// this, so the two cannot drift apart.
class TParamSet {
 public:
  std::string Port = "COM1";
  std::string Type = "0";
  // The port's two times in ms as the file gives them; a file without them
  // gives the device map's.
  std::string Timeout;
  std::string WriteReadDelay;
  // The operator's pulses per millimetre as the file gives it; none when
  // the file has no such key.
  std::optional<std::string> PulsesPerMm;
  // One per motion::Values(); empty where the file has no such key.
  std::vector<std::optional<std::string>> Program;
  // What the file gives twice of the names read here: its two sections and
  // their keys. The first counts.
  std::vector<TIniFile::TDuplicate> Duplicates;

  // Raises TUnreadableParamFile ("Unable to read <file>: <why>") for a file
  // that is missing, unreadable or not text: read as a file without keys it
  // would look like a set of defaults.
  static TParamSet Read(const std::string& FileName);
  // Those of Ini's duplicates that a set read from it would have.
  static std::vector<TIniFile::TDuplicate> DuplicatesOf(const TIniFile& Ini);
  // Sets the keys and writes the file; its other sections and keys stay
  // where they were. Program holds one value per motion::Values().
  // PulsesPerMm goes in when there is one; without, a key already in the
  // file is left empty, which reads as none.
  static void Write(const std::string& FileName, const std::string& Port, int Type, std::int32_t Timeout,
                    std::int32_t WriteReadDelay, const std::vector<double>& Program,
                    const std::optional<double>& PulsesPerMm = std::nullopt);

  // Text as a whole number of ms from Min to Max (blanks around it aside);
  // nothing when it is not one.
  static std::optional<std::int32_t> Milliseconds(const std::string& Text, std::int32_t Min,
                                                  std::int32_t Max);
};
