// tarnvikctl: the controller from the command line, for production lines
// and scripts. The same device module, motion model, parameter file and port
// list as the windows, without Qt.

#include <CLI/CLI.hpp>
#include <charconv>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

#include "app/ParamSet.h"
#include "app/ports/ControllerProbe.h"
#include "app/ports/PortLister.h"
#include "app/ports/UdevPortSource.h"
#include "ctl/CtlSession.h"
#include "platform/IniFile.h"
#include "platform/MainThread.h"
#include "tags/NumberText.h"
#include "tags/PLCTagNumber.h"

using namespace ctl;

namespace {

// The longest --timeout: a request waits up to three reads of a quarter of
// it, and a silent controller should be given up within seconds.
constexpr long long MaxTimeoutMs = 10000;

struct TOptions {
  std::string Port;
  std::string File;
  std::string Output;
  int TimeoutMs = 0;
  bool Json = false;
  bool Find = false;
  bool Verify = false;
  bool Store = false;
};

// What went wrong, also for the JSON object of a command refused as a whole.
std::vector<std::string> Errors;

void Error(const std::string& Line) {
  std::fprintf(stderr, "tarnvikctl: %s\n", Line.c_str());
  Errors.push_back(Line);
}

std::string Quote(const std::string& S) {
  std::string Out = "\"";
  for (const unsigned char C : S) {
    if (C == '"' || C == '\\') {
      Out += '\\';
      Out += static_cast<char>(C);
    } else if (C < 0x20) {
      char Buf[8];
      std::snprintf(Buf, sizeof Buf, "\\u%04x", C);
      Out += Buf;
    } else {
      Out += static_cast<char>(C);
    }
  }
  return Out + "\"";
}

// Numbers in the C locale's form, whatever the system's decimal separator.
std::string Number(double V) {
  char Buf[32];
  std::snprintf(Buf, sizeof Buf, "%.15g", V);
  return Buf;
}

std::string JsonValues(const std::vector<TReading>& Values) {
  std::string Out = "{";
  for (std::size_t I = 0; I < Values.size(); ++I)
    if (Values[I].Value)
      Out += (Out.size() > 1 ? "," : "") + Quote(Values[I].Key) + ":" + Number(*Values[I].Value);
  return Out + "}";
}

std::string JsonDifferences(const std::vector<TDifference>& D) {
  std::string Out = "[";
  for (std::size_t I = 0; I < D.size(); ++I)
    Out += std::string(I ? "," : "") + "{\"key\":" + Quote(D[I].Key) + ",\"file\":" + Number(D[I].InFile) +
           ",\"controller\":" + Number(D[I].Held) + "}";
  return Out + "]";
}

void PrintValues(const std::vector<TReading>& Values) {
  for (const TReading& R : Values)
    if (R.Value) std::printf("%s=%s\n", R.Key.c_str(), Number(*R.Value).c_str());
}

void PrintDifferences(const std::vector<TDifference>& D) {
  for (const TDifference& X : D)
    std::printf("%s: file %s, controller %s\n", X.Key.c_str(), Number(X.InFile).c_str(),
                Number(X.Held).c_str());
}

// The first value that was not read, reported (JsonMore: further fields
// of the JSON object); false when all were.
bool Unanswered(const TOptions& O, const std::vector<TReading>& Values, std::size_t Count,
                const std::string& JsonMore = {}) {
  if (Values.size() == Count && Values.back().Value) return false;
  const TReading& Last = Values.back();
  Error(O.Port + ": " + Last.Key + " was not read: " + Last.Failure);
  if (O.Json)
    std::printf("{\"port\":%s,\"error\":%s,\"key\":%s%s}\n", Quote(O.Port).c_str(),
                Quote(Last.Failure).c_str(), Quote(Last.Key).c_str(), JsonMore.c_str());
  return true;
}

// A name a parameter file gives twice, as an error line.
std::string Twice(const TIniFile::TDuplicate& D) {
  const std::string Lines =
      " (lines " + std::to_string(D.FirstLine) + " and " + std::to_string(D.SecondLine) + ")";
  return D.IsSection ? "section [" + D.Section + "] is given twice" + Lines
                     : "key " + D.Key + " is given twice in [" + D.Section + "]" + Lines;
}

int Ports(const TOptions& O) {
  ports::TUdevPortSource Source;
  const std::vector<ports::TPortEntry> Entries = ports::TPortLister::Entries(Source.Devices());
  std::string Json = "{\"ports\":[";
  for (std::size_t I = 0; I < Entries.size(); ++I) {
    const ports::TPortEntry& E = Entries[I];
    std::string Mark;
    if (O.Find) {
      const ports::TProbeResult R =
          ports::TControllerProbe::Probe(E.Path, ports::TControllerProbe::ProgramSettings());
      switch (R.Outcome) {
        case ports::TProbeResult::Found:
          Mark = "controller, " + ports::TControllerProbe::VersionText(R.Version);
          break;
        case ports::TProbeResult::Silent:
          Mark = "no answer";
          break;
        case ports::TProbeResult::Busy:
        case ports::TProbeResult::Failed:
          Mark = R.Text;
          break;
      }
    }
    Json += std::string(I ? "," : "") + "{\"path\":" + Quote(E.Path) +
            ",\"description\":" + Quote(E.Description) + ",\"device\":" + Quote(E.Device) +
            (O.Find ? ",\"found\":" + Quote(Mark) : std::string()) + "}";
    if (!O.Json)
      std::printf("%s\t%s\t%s%s\n", E.Path.c_str(), E.Description.c_str(), E.Device.c_str(),
                  O.Find ? ("\t" + Mark).c_str() : "");
  }
  if (O.Json) std::printf("%s]}\n", Json.c_str());
  return ExitOk;
}

int Status(const TOptions& O) {
  TCtlSession S;
  if (const std::string Why = S.Open(O.Port, O.TimeoutMs); !Why.empty()) return Error(Why), ExitPort;
  TDataModule1& M = S.Module();
  const std::vector<TPLCTagNumber*> Tags = {M.Version, M.Impulse, M.Input_1, M.Input_2,
                                            M.Input_3, M.Input_4, M.Output,  M.InfLoop};
  const std::vector<TReading> Values = S.Read(Tags, "reading");
  if (Unanswered(O, Values, Tags.size())) return ExitNoAnswer;
  if (O.Json) {
    std::printf("{\"port\":%s,\"status\":%s}\n", Quote(O.Port).c_str(), JsonValues(Values).c_str());
  } else {
    std::printf("Version=%s\n",
                ports::TControllerProbe::VersionText(static_cast<int>(*Values[0].Value)).c_str());
    PrintValues({Values.begin() + 1, Values.end()});
  }
  return ExitOk;
}

int Read(const TOptions& O) {
  if (!O.Output.empty()) {
    // The file is merged into: beside a name given twice, the new value
    // would go to the first and a stale one stay below it.
    const std::vector<TIniFile::TDuplicate> D = TParamSet::DuplicatesOf(TIniFile(O.Output));
    for (const TIniFile::TDuplicate& X : D) Error(O.Output + ": " + Twice(X));
    if (!D.empty()) return ExitBadFile;
  }
  TCtlSession S;
  if (const std::string Why = S.Open(O.Port, O.TimeoutMs); !Why.empty()) return Error(Why), ExitPort;
  const std::vector<TReading> Values = S.ReadProgram();
  if (Unanswered(O, Values, motion::ValueCount)) return ExitNoAnswer;
  if (!O.Output.empty()) {
    std::vector<double> Program;
    for (const TReading& R : Values) Program.push_back(*R.Value);
    try {
      // As the windows save it: the movement type the tool never changes.
      TParamSet::Write(O.Output, O.Port, 0, Program);
    } catch (const std::exception& E) {
      Error(O.Output + ": " + E.what());
      return ExitBadFile;
    }
  }
  if (O.Json)
    std::printf("{\"port\":%s,\"values\":%s}\n", Quote(O.Port).c_str(), JsonValues(Values).c_str());
  else if (O.Output.empty())
    PrintValues(Values);
  return ExitOk;
}

// The file checked whole before the port is touched.
bool LoadFile(const TOptions& O, TDataModule1& Module, std::vector<double>& Values) {
  std::vector<std::string> Problems;
  try {
    const TParamSet Set = TParamSet::Read(O.File);
    // Which of the two was meant is not for the tool to guess.
    for (const TIniFile::TDuplicate& D : Set.Duplicates) Problems.push_back(Twice(D));
    Values = TCtlSession::CheckProgram(Module, Set, Problems);
  } catch (const std::exception& E) {
    Problems.push_back(E.what());
  }
  for (const std::string& P : Problems) Error(O.File + ": " + P);
  return Problems.empty();
}

// The program read back and held against File; false when the controller
// did not answer (reported).
bool ReadBack(const TOptions& O, TCtlSession& S, const std::vector<double>& File, std::vector<TReading>& Held,
              std::vector<TDifference>& D, const std::string& JsonMore = {}) {
  Held = S.ReadProgram();
  if (Unanswered(O, Held, motion::ValueCount, JsonMore)) return false;
  D = TCtlSession::Compare(File, Held);
  return true;
}

int Write(const TOptions& O) {
  TCtlSession S;
  std::vector<double> Values;
  if (!LoadFile(O, S.Module(), Values)) return ExitBadFile;
  if (const std::string Why = S.Open(O.Port, O.TimeoutMs); !Why.empty()) return Error(Why), ExitPort;
  // A failed write or a difference found leaves the permanent memory alone.
  auto NotStored = [&O](const std::string& Why) {
    if (O.Store) Error(O.Port + ": not stored: " + Why);
  };
  std::string Failure;
  const std::size_t Done = S.WriteProgram(Values, Failure);
  if (Done < Values.size()) {
    std::string Before;
    for (std::size_t I = 0; I < Done; ++I) Before += (I ? ", " : "") + motion::Values()[I].FileKey();
    const std::string Key = motion::Values()[Done].FileKey();
    Error(O.Port + ": " + Key + " was not written: " + Failure +
          "; written before it: " + (Before.empty() ? "nothing" : Before));
    NotStored(Key + " was not written");
    if (O.Json)
      std::printf("{\"port\":%s,\"error\":%s,\"key\":%s,\"written\":%zu,\"stored\":false}\n",
                  Quote(O.Port).c_str(), Quote(Failure).c_str(), Quote(Key).c_str(), Done);
    return ExitNoAnswer;
  }
  std::vector<TReading> Held;
  std::vector<TDifference> D;
  if (O.Verify && !ReadBack(O, S, Values, Held, D, ",\"stored\":false")) {
    NotStored("the values were not read back");
    return ExitNoAnswer;
  }
  bool Stored = false;
  std::string StoreFailure;
  if (O.Store) {
    if (!D.empty())
      NotStored("the controller does not hold the file's values");
    else if (StoreFailure = S.Store(); !StoreFailure.empty())
      NotStored(StoreFailure);
    else
      Stored = true;
  }
  if (O.Json) {
    std::string Object = "{\"port\":" + Quote(O.Port) + ",\"file\":" + Quote(O.File) +
                         ",\"written\":true,\"stored\":" + (Stored ? "true" : "false");
    if (O.Verify) Object += ",\"differences\":" + JsonDifferences(D) + ",\"values\":" + JsonValues(Held);
    if (!StoreFailure.empty()) Object += ",\"error\":" + Quote(StoreFailure);
    std::printf("%s}\n", Object.c_str());
  } else {
    PrintDifferences(D);
  }
  if (!D.empty()) return ExitDiffers;
  return StoreFailure.empty() ? ExitOk : ExitNoAnswer;
}

int Store(const TOptions& O) {
  TCtlSession S;
  if (const std::string Why = S.Open(O.Port, O.TimeoutMs); !Why.empty()) return Error(Why), ExitPort;
  const std::string Failure = S.Store();
  if (!Failure.empty()) Error(O.Port + ": not stored: " + Failure);
  if (O.Json)
    std::printf("{\"port\":%s,\"stored\":%s}\n", Quote(O.Port).c_str(),
                Failure.empty() ? "true" : ("false,\"error\":" + Quote(Failure)).c_str());
  return Failure.empty() ? ExitOk : ExitNoAnswer;
}

int Diff(const TOptions& O) {
  TCtlSession S;
  std::vector<double> Values;
  if (!LoadFile(O, S.Module(), Values)) return ExitBadFile;
  if (const std::string Why = S.Open(O.Port, O.TimeoutMs); !Why.empty()) return Error(Why), ExitPort;
  std::vector<TReading> Held;
  std::vector<TDifference> D;
  if (!ReadBack(O, S, Values, Held, D)) return ExitNoAnswer;
  if (O.Json)
    std::printf("{\"port\":%s,\"file\":%s,\"differences\":%s,\"values\":%s}\n", Quote(O.Port).c_str(),
                Quote(O.File).c_str(), JsonDifferences(D).c_str(), JsonValues(Held).c_str());
  else
    PrintDifferences(D);
  return D.empty() ? ExitOk : ExitDiffers;
}

}  // namespace

int main(int argc, char** argv) {
  platform::SetMainThread();
  TOptions O;
  CLI::App App("Sets up and checks the four-motion pulse controller over a serial line.", "tarnvikctl");
  App.set_version_flag("--version", "tarnvikctl " TARNVIK_VERSION);
  App.require_subcommand(1);
  // Subcommands hand --json and --timeout up, so they may come after the command.
  App.fallthrough();
  App.add_flag("--json", O.Json, "print one JSON object on standard output");
  App.add_option("--timeout", O.TimeoutMs, "the port's time-out in ms (default 2000, the device map's)")
      ->check(CLI::Validator(
          [](std::string& Text) -> std::string {
            long long Ms = 0;
            const char* End = Text.data() + Text.size();
            const auto [Stop, Failed] = std::from_chars(Text.data(), End, Ms);
            const bool Digits = Stop == End && Failed != std::errc::invalid_argument;
            if (Digits && Text[0] != '-' && (Failed == std::errc::result_out_of_range || Ms > MaxTimeoutMs))
              return Text + " ms is more than the limit of " + std::to_string(MaxTimeoutMs) + " ms";
            if (!Digits || Failed != std::errc() || Ms < 1)
              return "'" + Text + "' is not a time-out of 1 to " + std::to_string(MaxTimeoutMs) + " ms";
            return {};
          },
          "MS in [1 - " + std::to_string(MaxTimeoutMs) + "]"));
  auto PortOption = [&O](CLI::App* Sub) { Sub->add_option("--port,-p", O.Port, "serial port")->required(); };

  CLI::App* PortsCmd = App.add_subcommand("ports", "list the serial ports");
  PortsCmd->add_flag("--find", O.Find, "ask each port for the controller");
  CLI::App* StatusCmd = App.add_subcommand("status", "version, pulse counter, inputs, output, mode");
  PortOption(StatusCmd);
  CLI::App* ReadCmd = App.add_subcommand("read", "read the 21 motion values");
  PortOption(ReadCmd);
  ReadCmd->add_option("-o,--output", O.Output, "write them to this parameter file (.kvx)");
  CLI::App* WriteCmd = App.add_subcommand(
      "write",
      "write a parameter file's motions and mode (the controller keeps them until it is switched off)");
  PortOption(WriteCmd);
  WriteCmd->add_option("file", O.File, "parameter file (.kvx)")->required();
  WriteCmd->add_flag("--verify", O.Verify, "read all values back and compare");
  WriteCmd->add_flag(
      "--store", O.Store,
      "then store them in the controller's permanent memory (not when a write failed or --verify "
      "found a difference)");
  CLI::App* StoreCmd = App.add_subcommand(
      "store", "store the values the controller works with in its permanent memory, kept when switched off");
  PortOption(StoreCmd);
  CLI::App* DiffCmd = App.add_subcommand("diff", "list the values that differ from a parameter file");
  PortOption(DiffCmd);
  DiffCmd->add_option("file", O.File, "parameter file (.kvx)")->required();
  App.footer(
      "Time-out: after a request the tool pauses 0.1 s, then waits for the answer to begin in up to\n"
      "three reads of a quarter of the time-out each, and as long again for its rest. A controller that\n"
      "does not answer ends any command at its first request: status, read, write (with --verify and\n"
      "--store too), diff and store give up after 0.1 s plus three quarters of the time-out: 1.6 s by\n"
      "default, 7.6 s at 10000 ms. One that answers every request late but in time costs up to 0.1 s\n"
      "plus 1.5 times the time-out per request (15.1 s at 10000 ms): status makes 8 requests, read and\n"
      "diff 21, write 21 (42 with --verify, one more with --store), store 1.\n"
      "\n"
      "A parameter file that gives a key or a section twice is refused (65), with both lines named.\n"
      "\n"
      "Exit status: 0 done (equal), 1 a difference, 2 the controller did not answer or refused, 64 wrong\n"
      "command line, 65 bad parameter file, 69 the port cannot be opened.");

  try {
    App.parse(argc, argv);
  } catch (const CLI::Success& E) {
    return App.exit(E);
  } catch (const CLI::ParseError& E) {
    Error(E.what());
    std::fputs(App.help().c_str(), stderr);
    return ExitUsage;
  }
  int Status = ExitNoAnswer;
  try {
    if (PortsCmd->parsed())
      Status = Ports(O);
    else if (StatusCmd->parsed())
      Status = ::Status(O);
    else if (ReadCmd->parsed())
      Status = Read(O);
    else if (WriteCmd->parsed())
      Status = Write(O);
    else if (StoreCmd->parsed())
      Status = Store(O);
    else
      Status = Diff(O);
  } catch (const std::exception& E) {
    Error(E.what());
  }
  if (O.Json && (Status == ExitBadFile || Status == ExitPort)) {
    std::string List;
    for (const std::string& E : Errors) List += (List.empty() ? "" : ",") + Quote(E);
    const bool Storing = WriteCmd->parsed() || StoreCmd->parsed();
    std::printf("{\"status\":%d,\"errors\":[%s]%s}\n", Status, List.c_str(),
                Storing ? ",\"stored\":false" : "");
  }
  return Status;
}
