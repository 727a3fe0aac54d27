#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/device/DataModule1.h"

class TParamSet;

namespace ctl {

// Exit statuses, as the scripts around tarnvikctl see them.
enum TExit { ExitOk = 0, ExitDiffers = 1, ExitNoAnswer = 2, ExitUsage = 64, ExitBadFile = 65, ExitPort = 69 };

// One value as read from the controller: its key and what came back.
struct TReading {
  std::string Key;
  std::optional<double> Value;  // none: it was not read
  std::string Failure;          // why, when it was not read
};

// A value that the file and the controller disagree about.
struct TDifference {
  std::string Key;
  double InFile = 0;
  double Held = 0;
};

// The device module of one tarnvikctl run: the port opened once, then
// synchronous reads and writes through the tags, as the windows' commands
// send them. There is no window thread to keep responsive here.
class TCtlSession {
 public:
  TCtlSession();
  ~TCtlSession();
  TCtlSession(const TCtlSession&) = delete;
  TCtlSession& operator=(const TCtlSession&) = delete;

  // Opens Port with the device map's line settings (TimeoutMs > 0 overrides
  // the time-out, WriteReadDelayMs >= 0 the pause before each answer is
  // read); an empty text on success, else why it failed, naming the port.
  // Unless Shared, a port that another process has open without locking it
  // is refused as well.
  std::string Open(const std::string& Port, int TimeoutMs, int WriteReadDelayMs, bool Shared);

  // The tags read in order, stopping at the first that does not answer.
  std::vector<TReading> Read(const std::vector<TPLCTagNumber*>& Tags, const char* Doing);
  std::vector<TReading> ReadProgram() { return Read(FModule.ProgramTags(), "reading"); }

  // Writes Values in the model's order; the index of the value that failed
  // (with Failure set) or Values.size() when all went through.
  std::size_t WriteProgram(const std::vector<double>& Values, std::string& Failure);

  // Has the controller copy its working values to its permanent memory
  // (the SaveEEPROM command); empty when it did, else why not.
  std::string Store();

  TDataModule1& Module() { return FModule; }
  // Quiet: no progress shown, even on a terminal.
  void SetQuiet(bool Quiet) { FTerminal = FTerminal && !Quiet; }

  // The whole numbers that program value Index (in the model's order) may
  // take: what its register holds, the mode's choices for the mode.
  static std::pair<long, long> Range(std::size_t Index);
  // "endless", "once", ... for a mode; empty for a number that is none.
  static std::string ModeName(double Mode);

  // The file's program checked against the registers: the values, or the
  // problems (one line each, naming the key, or one for a file that has
  // none of the program's keys) and no values.
  static std::vector<double> CheckProgram(TDataModule1& Module, const TParamSet& Set,
                                          std::vector<std::string>& Problems);
  static std::vector<TDifference> Compare(const std::vector<double>& File, const std::vector<TReading>& Held);

 private:
  void Progress(const char* Doing, std::size_t Done, std::size_t Count);

  TDataModule1 FModule;
  bool FTerminal;
};

}  // namespace ctl
