// tarnvikctl: the controller from the command line, for production lines
// and scripts. The same device module, motion model, parameter file and port
// list as the windows, without Qt.

#include <CLI/CLI.hpp>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/device/DeviceMap.h"
#include "app/device/ParamSet.h"
#include "app/ports/ControllerProbe.h"
#include "app/ports/PortLister.h"
#include "app/ports/SystemPortSource.h"
#include "ctl/CtlSession.h"
#include "ctl/CtlTrace.h"
#include "ctl/CtlUnits.h"
#include "platform/IniFile.h"
#include "platform/MainThread.h"
#include "tags/NumberText.h"
#include "tags/PLCTagNumber.h"

using namespace ctl;

namespace {

// The longest --timeout: a request waits up to three reads of a quarter of
// it, and a silent controller should be given up within seconds.
constexpr std::int32_t MaxTimeoutMs = 10000;
// The longest --write-read-delay: beyond it the pause outlasts any time-out.
constexpr std::int32_t MaxWriteReadDelayMs = 10000;
static_assert(MaxTimeoutMs == devicemap::MaxTimeout && MaxWriteReadDelayMs == devicemap::MaxWriteReadDelay,
              "parameter files and the options take the same times");

struct TOptions {
  std::string Port;
  std::string File;
  std::string Output;
  int TimeoutMs = 0;
  int WriteReadDelayMs = -1;  // none given: the device map's
  bool Json = false;
  bool Quiet = false;
  bool Shared = false;
  bool Find = false;
  bool Verify = false;
  bool Store = false;
};

// What went wrong, one line each, also for the JSON object.
std::vector<std::string> Errors;

// The line goes to standard error at once, which leaves standard output to the results, and is
// kept for main's closing JSON object.
void Error(const std::string& Line) {
  std::fprintf(stderr, "tarnvikctl: %s\n", Line.c_str());
  Errors.push_back(Line);
}

// Makes a JSON string, quotes included. The loop variable is unsigned because a UTF-8 byte such as
// 0xC3 could otherwise be negative, fall below 0x20 and be escaped; as it is, such bytes pass
// through unchanged.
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

// The run's one JSON object, whatever the command and however it ended:
// "status" (the exit status), "errors" (the lines written to standard
// error) when there are any, then what the command adds, in order.
std::string JsonFields;
// Set by write and store, whose object always says whether they stored.
std::optional<bool> Stored;

void Field(const std::string& Name, const std::string& Json) { JsonFields += "," + Quote(Name) + ":" + Json; }

std::string JsonObject(int Status) {
  std::string Out = "{\"status\":" + std::to_string(Status);
  if (!Errors.empty()) {
    Out += ",\"errors\":[";
    for (std::size_t I = 0; I < Errors.size(); ++I) Out += (I ? "," : "") + Quote(Errors[I]);
    Out += "]";
  }
  Out += JsonFields;
  if (Stored) Out += std::string(",\"stored\":") + (*Stored ? "true" : "false");
  return Out + "}";
}

// What a command that went through did, for the operator; scripts have the
// exit status, --json or -q.
void Summary(const TOptions& O, const std::string& Line) {
  if (!O.Json && !O.Quiet) std::printf("%s\n", Line.c_str());
}

// Numbers in the C locale's form, whatever the system's decimal separator.
std::string Number(double V) {
  // Fifteen significant digits give 0.1 as "0.1", where seventeen would show its binary rounding.
  // The longest result, with sign, point and a three-digit exponent, takes 22 characters.
  char Buf[32];
  std::snprintf(Buf, sizeof Buf, "%.15g", V);
  return Buf;
}

std::string JsonValues(const std::vector<TReading>& Values) {
  // The comma depends on the text built so far, not on the index, because entries without a value
  // are skipped and the first one printed need not be at index 0.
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

// With a setting of pulses per mm, the lengths in mm beside the pulses.
ctl::TUnitsOptions Units;
std::optional<double> PulsesPerMm;

// The setting for the command, and its JSON field; false when the file
// that gives it cannot (reported).
bool TakeUnits(const std::string& Output) {
  std::string Problem;
  if (!ResolvePulsesPerMm(Units, Output, PulsesPerMm, Problem)) {
    Error(Problem);
    return false;
  }
  if (PulsesPerMm) Field("pulses_per_mm", JsonNumber(*PulsesPerMm));
  return true;
}

void MmField(const std::vector<TReading>& Values) {
  if (PulsesPerMm) Field("mm", JsonMm(Values, *PulsesPerMm));
}

void PrintValues(const std::vector<TReading>& Values) {
  for (const TReading& R : Values)
    if (R.Value)
      std::printf("%s=%s%s\n", R.Key.c_str(), Number(*R.Value).c_str(),
                  MmSuffix(R.Key, *R.Value, PulsesPerMm).c_str());
}

void PrintDifferences(const std::vector<TDifference>& D) {
  for (const TDifference& X : D)
    std::printf("%s: file %s, controller %s\n", X.Key.c_str(), Number(X.InFile).c_str(),
                Number(X.Held).c_str());
}

// The first value that was not read, reported; false when all were.
bool Unanswered(const TOptions& O, const std::vector<TReading>& Values, std::size_t Count) {
  if (Values.size() == Count && Values.back().Value) return false;
  const TReading& Last = Values.back();
  Error(O.Port + ": " + Last.Key + " was not read: " + Last.Failure);
  Field("key", Quote(Last.Key));
  return true;
}

// A name a parameter file gives twice, as an error line.
std::string Twice(const TIniFile::TDuplicate& D) {
  const std::string Lines =
      " (lines " + std::to_string(D.FirstLine) + " and " + std::to_string(D.SecondLine) + ")";
  return D.IsSection ? "section [" + D.Section + "] is given twice" + Lines
                     : "key " + D.Key + " is given twice in [" + D.Section + "]" + Lines;
}

// The session of a command on O.Port: false when the port was not opened
// (reported).
bool Open(const TOptions& O, TCtlSession& S) {
  S.SetQuiet(O.Quiet);
  const std::string Why = S.Open(O.Port, O.TimeoutMs, O.WriteReadDelayMs, O.Shared);
  if (!Why.empty()) Error(Why);
  return Why.empty();
}

// Bytes that are not text are no parameter file, whatever keys they spell.
bool NotText(const std::string& Path) {
  const TIniFile Ini(Path);
  return Ini.ReadFailure().empty() && Ini.Exists() && Ini.Binary();
}

const char* const NotTextLine = ": not a parameter file: it is not text";

int Ports(const TOptions& O) {
  ports::TPortSource& Source = ports::SystemPortSource();
  const std::vector<ports::TPortEntry> Entries =
      ports::TPortLister::Entries(Source.Devices(), ports::TLanguage::English);
  ports::TControllerProbe::TSettings Settings = ports::TControllerProbe::ProgramSettings();
  Settings.Language = ports::TLanguage::English;
  std::string Json = "[";
  for (std::size_t I = 0; I < Entries.size(); ++I) {
    const ports::TPortEntry& E = Entries[I];
    std::string Mark;
    if (O.Find) {
      const ports::TProbeResult R = ports::TControllerProbe::Probe(E.Path, Settings);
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
  Field("ports", Json + "]");
  return ExitOk;
}

int Status(const TOptions& O) {
  Field("port", Quote(O.Port));
  if (!TakeUnits("")) return ExitBadFile;
  TCtlSession S;
  if (!Open(O, S)) return ExitPort;
  TDataModule1& M = S.Module();
  const std::vector<TPLCTagNumber*> Tags = {M.Version, M.Impulse, M.Input_1, M.Input_2,
                                            M.Input_3, M.Input_4, M.Output,  M.InfLoop};
  const std::vector<TReading> Values = S.Read(Tags, "reading");
  if (Unanswered(O, Values, Tags.size())) return ExitNoAnswer;
  // The mode is a number on the wire; its meaning beside it.
  const std::string Mode = TCtlSession::ModeName(*Values.back().Value);
  Field("values", JsonValues(Values));
  MmField(Values);
  Field("mode", Quote(Mode));
  if (!O.Json) {
    std::printf("Version=%s\n",
                ports::TControllerProbe::VersionText(static_cast<int>(*Values[0].Value)).c_str());
    PrintValues({Values.begin() + 1, Values.end() - 1});
    std::printf("%s=%s (%s)\n", Values.back().Key.c_str(), Number(*Values.back().Value).c_str(),
                Mode.empty() ? "no such mode" : Mode.c_str());
  }
  return ExitOk;
}

int Read(const TOptions& O) {
  Field("port", Quote(O.Port));
  if (!O.Output.empty()) {
    Field("file", Quote(O.Output));
    // Merged into, it would be lost.
    if (NotText(O.Output)) {
      Error(O.Output + NotTextLine);
      return ExitBadFile;
    }
    // The file is merged into: beside a name given twice, the new value
    // would go to the first and a stale one stay below it.
    const std::vector<TIniFile::TDuplicate> D = TParamSet::DuplicatesOf(TIniFile(O.Output));
    for (const TIniFile::TDuplicate& X : D) Error(O.Output + ": " + Twice(X));
    if (!D.empty()) return ExitBadFile;
  }
  if (!TakeUnits(O.Output)) return ExitBadFile;
  TCtlSession S;
  if (!Open(O, S)) return ExitPort;
  const std::vector<TReading> Values = S.ReadProgram();
  if (Unanswered(O, Values, motion::ValueCount)) return ExitNoAnswer;
  Field("values", JsonValues(Values));
  MmField(Values);
  if (O.Output.empty()) {
    if (!O.Json) PrintValues(Values);
    return ExitOk;
  }
  std::vector<double> Program;
  for (const TReading& R : Values) Program.push_back(*R.Value);
  try {
    // As the windows save it: the movement type the tool never changes, the
    // times the port was opened with.
    const devicemap::TSerialLineSettings& Line = devicemap::SerialLine();
    TParamSet::Write(O.Output, O.Port, 0, O.TimeoutMs > 0 ? O.TimeoutMs : static_cast<int>(Line.Timeout),
                     O.WriteReadDelayMs >= 0 ? O.WriteReadDelayMs : static_cast<int>(Line.WriteReadDelay),
                     Program, PulsesPerMm);
  } catch (const std::exception& E) {
    Error(E.what());
    return ExitBadFile;
  }
  Summary(O, "Read " + std::to_string(Program.size()) + " values from " + O.Port + " into " + O.Output);
  return ExitOk;
}

// The file's Key into Ms, unless the command line gave it (Given); a value
// that is no time is one of the file's problems.
void FileTime(const TOptions& O, const char* Key, const std::string& Text, std::int32_t Min, std::int32_t Max,
              bool Given, int& Ms, std::vector<std::string>& Problems) {
  if (Given) return;
  if (const std::optional<std::int32_t> V = TParamSet::Milliseconds(Text, Min, Max))
    Ms = *V;
  else
    Problems.push_back(O.File + ": " + Key + "=" + Text + " is not a whole number of ms from " +
                       std::to_string(Min) + " to " + std::to_string(Max));
}

// The file checked whole before the port is touched. Line gets the file's
// port times where O has none.
bool LoadFile(const TOptions& O, TDataModule1& Module, std::vector<double>& Values, TOptions& Line) {
  if (NotText(O.File)) {
    Error(O.File + NotTextLine);
    return false;
  }
  std::vector<std::string> Problems;
  try {
    const TParamSet Set = TParamSet::Read(O.File);
    // Which of the two was meant is not for the tool to guess.
    for (const TIniFile::TDuplicate& D : Set.Duplicates) Problems.push_back(O.File + ": " + Twice(D));
    FileTime(O, "Timeout", Set.Timeout, devicemap::MinTimeout, devicemap::MaxTimeout, O.TimeoutMs > 0,
             Line.TimeoutMs, Problems);
    FileTime(O, "WriteReadDelay", Set.WriteReadDelay, devicemap::MinWriteReadDelay,
             devicemap::MaxWriteReadDelay, O.WriteReadDelayMs >= 0, Line.WriteReadDelayMs, Problems);
    std::vector<std::string> Keys;
    Values = TCtlSession::CheckProgram(Module, Set, Keys);
    for (const std::string& K : Keys) Problems.push_back(O.File + ": " + K);
  } catch (const std::exception& E) {
    // Its message names the file.
    Problems.push_back(E.what());
  }
  for (const std::string& P : Problems) Error(P);
  return Problems.empty();
}

// The program read back and held against File; false when the controller
// did not answer (reported).
bool ReadBack(const TOptions& O, TCtlSession& S, const std::vector<double>& File,
              std::vector<TDifference>& D) {
  const std::vector<TReading> Held = S.ReadProgram();
  if (Unanswered(O, Held, motion::ValueCount)) return false;
  D = TCtlSession::Compare(File, Held);
  Field("differences", JsonDifferences(D));
  Field("values", JsonValues(Held));
  return true;
}

int Write(const TOptions& O) {
  Field("port", Quote(O.Port));
  Field("file", Quote(O.File));
  Stored = false;
  TCtlSession S;
  std::vector<double> Values;
  TOptions Line = O;
  if (!LoadFile(O, S.Module(), Values, Line)) return ExitBadFile;
  if (!Open(Line, S)) return ExitPort;
  // A failed write or a difference found leaves the permanent memory alone.
  auto NotStored = [&O](const std::string& Why) {
    if (O.Store) Error(O.Port + ": not stored: " + Why);
  };
  std::string Failure;
  const std::size_t Done = S.WriteProgram(Values, Failure);
  Field("written", std::to_string(Done));
  if (Done < Values.size()) {
    std::string Before;
    for (std::size_t I = 0; I < Done; ++I) Before += (I ? ", " : "") + motion::Values()[I].FileKey();
    const std::string Key = motion::Values()[Done].FileKey();
    Error(O.Port + ": " + Key + " was not written: " + Failure +
          "; written before it: " + (Before.empty() ? "nothing" : Before));
    NotStored(Key + " was not written");
    Field("key", Quote(Key));
    return ExitNoAnswer;
  }
  std::vector<TDifference> D;
  if (O.Verify && !ReadBack(O, S, Values, D)) {
    NotStored("the values were not read back");
    return ExitNoAnswer;
  }
  if (!O.Json) PrintDifferences(D);
  if (!D.empty()) {
    NotStored("the controller does not hold the file's values");
    return ExitDiffers;
  }
  if (O.Store) {
    if (const std::string Why = S.Store(); !Why.empty()) {
      NotStored(Why);
      return ExitNoAnswer;
    }
    Stored = true;
  }
  Summary(O, "Wrote " + std::to_string(Done) + " values from " + O.File + " to " + O.Port +
                 (O.Verify ? (O.Store ? ", read them back the same" : " and read them back the same") : "") +
                 (O.Store ? " and stored them in the controller's permanent memory" : ""));
  return ExitOk;
}

int Store(const TOptions& O) {
  Field("port", Quote(O.Port));
  Stored = false;
  TCtlSession S;
  if (!Open(O, S)) return ExitPort;
  if (const std::string Why = S.Store(); !Why.empty()) {
    Error(O.Port + ": not stored: " + Why);
    return ExitNoAnswer;
  }
  Stored = true;
  Summary(O, "Stored the values the controller on " + O.Port + " works with in its permanent memory");
  return ExitOk;
}

int Diff(const TOptions& O) {
  Field("port", Quote(O.Port));
  Field("file", Quote(O.File));
  TCtlSession S;
  std::vector<double> Values;
  TOptions Line = O;
  if (!LoadFile(O, S.Module(), Values, Line)) return ExitBadFile;
  if (!Open(Line, S)) return ExitPort;
  std::vector<TDifference> D;
  if (!ReadBack(O, S, Values, D)) return ExitNoAnswer;
  if (!O.Json) PrintDifferences(D);
  return D.empty() ? ExitOk : ExitDiffers;
}

std::string JsonMotions(const std::vector<motion::TMeasuredMotion>& Motions) {
  std::string Out = "[";
  for (const motion::TMeasuredMotion& M : Motions)
    Out += std::string(Out.size() > 1 ? "," : "") + "{\"motion\":" + std::to_string(M.Motion) +
           ",\"time\":" + Number(M.Time()) + ",\"travel\":" + std::to_string(M.Travel()) +
           ",\"planned_time\":" + Number(M.PlannedTime) + ",\"planned_travel\":" + Number(M.PlannedTravel) +
           "}";
  return Out + "]";
}

int Trace(const TOptions& O, double Seconds) {
  Field("port", Quote(O.Port));
  if (O.Json && O.Output.empty()) {
    Error("trace: --json needs -o FILE: the CSV would share standard output with the object");
    return ExitUsage;
  }
  TOutputFile File;
  if (!O.Output.empty()) {
    Field("file", Quote(O.Output));
    if (const std::string Why = File.Open(O.Output); !Why.empty()) {
      Error(Why);
      return ExitBadFile;
    }
  }
  TInterruptHold Hold;
  TCtlSession S;
  if (!Open(O, S)) return ExitPort;
  const std::vector<TReading> Program = S.ReadProgram();
  if (Unanswered(O, Program, motion::ValueCount)) return ExitNoAnswer;
  const std::array<motion::TMotionValues, 4> Plan = PlanOf(Program);
  TRecording R;
  Record(S, Seconds, R, &Hold);
  const std::vector<motion::TMeasuredMotion> Motions = motion::FindMotions(R.Trace, Plan);
  // What was taken is kept even when a read cut the recording short.
  const std::string Csv = motion::TraceCsv(R.Trace, motion::PlannedPositions(R.Trace, Motions, Plan));
  if (O.Output.empty()) {
    std::fwrite(Csv.data(), 1, Csv.size(), stdout);
  } else if (const std::string Why = File.Commit(Csv); !Why.empty()) {
    Error(Why);
    return ExitBadFile;
  }
  Field("samples", std::to_string(R.Trace.Samples().size()));
  Field("seconds", Number(R.Seconds));
  Field("motions", JsonMotions(Motions));
  if (R.Interrupted) Field("interrupted", "true");
  if (!O.Json && !O.Quiet)
    for (const std::string& Line : TraceSummary(R, Motions)) std::fprintf(stderr, "%s\n", Line.c_str());
  if (!R.Failure.empty()) {
    Error(O.Port + ": " + R.Failure + "; the recording stopped there");
    return ExitNoAnswer;
  }
  return ExitOk;
}

// The line of CLI11's help that shows how the command in error (or the tool)
// is called.
std::string UsageLine(const CLI::App& App) {
  std::istringstream In(App.help());
  for (std::string Line; std::getline(In, Line);)
    if (Line.rfind("Usage: ", 0) == 0) return Line;
  return "Usage: tarnvikctl COMMAND";
}

// A command line CLI11 refused, said in one line that names what is wrong.
std::string UsageError(const CLI::ParseError& E, const CLI::App& App, const CLI::App* In) {
  const std::string Where = In ? In->get_name() + ": " : std::string();
  // A word not understood usually made the rest go missing: it comes first.
  if (const std::vector<std::string> Extra = App.remaining(true); !Extra.empty()) {
    const std::string& X = Extra.front();
    // Given before the command, the command's own options are not known yet.
    if (In && In->get_option_no_throw(X) != nullptr) return Where + X + " goes after the command";
    if (!X.empty() && X[0] == '-') return Where + "unknown option '" + X + "'";
    return In ? Where + "unexpected argument '" + X + "'" : "unknown command '" + X + "'";
  }
  if (In == nullptr) return "a command is required";
  const std::string What = E.what();
  // "--port: 1 required PORT missing"
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&E) != nullptr && What.rfind("-", 0) == 0)
    return Where + What.substr(0, What.find(':')) + " needs a value";
  if (dynamic_cast<const CLI::RequiredError*>(&E) != nullptr) return Where + What;
  return What;
}

// Whole milliseconds from Lo to Hi, read as a parameter file's times are,
// refused in one line that names the limit or says what the option takes.
CLI::Validator Milliseconds(std::int32_t Lo, std::int32_t Hi, const std::string& What) {
  return CLI::Validator(
      [Lo, Hi, What](std::string& Text) -> std::string {
        if (const std::optional<std::int32_t> Ms = TParamSet::Milliseconds(Text, Lo, Hi)) {
          // CLI11 would read a leading 0 as octal: it gets the number as read
          // (hence a transform, not a check).
          Text = std::to_string(*Ms);
          return {};
        }
        // Digits only, and past Hi even from 0: too long a time.
        const bool Digits = !Text.empty() && Text.find_first_not_of("0123456789") == std::string::npos;
        if (Digits && !TParamSet::Milliseconds(Text, 0, Hi))
          return Text + " ms is more than the limit of " + std::to_string(Hi) + " ms";
        return "'" + Text + "' is not " + What + " of " + std::to_string(Lo) + " to " + std::to_string(Hi) +
               " ms";
      },
      "");
}

// The names --port takes, in the help of each command that has it.
const std::string PortForms =
    std::string(ports::SerialNameForms()) +
    "or a serial line behind a device server on the network:\n"
    "  tcp://HOST:PORT      raw TCP, the frames as they are (ser2net's tcp accepter, a device\n"
    "                       server in raw or TCP server mode)\n"
    "  rfc2217://HOST:PORT  Telnet with the RFC 2217 COM port option: the tool sets the far\n"
    "                       line to 9600 8N1 itself\n"
    "HOST is a name, an IPv4 address or an IPv6 one in brackets, PORT 1 to 65535. The connect,\n"
    "name lookup included, takes at most the time-out. For example:\n"
    "  tarnvikctl status --port tcp://192.168.1.50:4001\n"
    "  tarnvikctl read --port rfc2217://[fd00::50]:4002 -o set.kvx\n";

}  // namespace

int main(int argc, char** argv) {
  platform::SetMainThread();
  TOptions O;
  CLI::App App(
      "Sets up and checks the four-motion pulse controller over a serial line, at the computer or behind a "
      "device server on the network.",
      "tarnvikctl");
  App.set_version_flag("--version", "tarnvikctl " TARNVIK_VERSION);
  App.require_subcommand(1);
  // Subcommands hand the options of all up, so they may come after the command.
  App.fallthrough();
  App.add_flag("--json", O.Json, "print one JSON object on standard output, errors included");
  App.add_flag("-q,--quiet", O.Quiet, "no summary of what was done, no progress");
  App.add_option("--timeout", O.TimeoutMs,
                 "the port's time-out, a network connect's too, 1 to " + std::to_string(MaxTimeoutMs) +
                     " ms (default: a parameter file's, else 2000)")
      ->type_name("MS")
      ->transform(Milliseconds(1, MaxTimeoutMs, "a time-out"));
  App.add_option("--write-read-delay", O.WriteReadDelayMs,
                 "the pause before each answer is read, 0 to " + std::to_string(MaxWriteReadDelayMs) +
                     " ms (default: a parameter file's, else 100)")
      ->type_name("MS")
      ->transform(Milliseconds(0, MaxWriteReadDelayMs, "a write-read delay"));
  auto PortOption = [&O](CLI::App* Sub) {
    Sub->add_option("--port,-p", O.Port, "serial device, tcp://HOST:PORT or rfc2217://HOST:PORT (below)")
        ->type_name("PORT")
        ->required();
    Sub->add_flag("--shared", O.Shared, "use the port even when another program has it open without a lock");
    Sub->footer(PortForms);
  };

  CLI::App* PortsCmd = App.add_subcommand("ports", "list the serial ports");
  PortsCmd->add_flag("--find", O.Find, "ask each port for the controller");
  CLI::App* StatusCmd = App.add_subcommand("status", "version, pulse counter, inputs, output, mode");
  PortOption(StatusCmd);
  AddUnitsOptions(*StatusCmd, Units);
  CLI::App* ReadCmd = App.add_subcommand("read", "read the 21 motion values");
  PortOption(ReadCmd);
  ReadCmd->add_option("-o,--output", O.Output, "write them to this parameter file (.kvx)")->type_name("FILE");
  AddUnitsOptions(*ReadCmd, Units);
  CLI::App* WriteCmd = App.add_subcommand(
      "write",
      "write a parameter file's motions and mode (the controller keeps them until it is switched off)");
  PortOption(WriteCmd);
  WriteCmd->add_option("FILE", O.File, "parameter file (.kvx)")->type_name("")->required();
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
  DiffCmd->add_option("FILE", O.File, "parameter file (.kvx)")->type_name("")->required();
  double TraceSeconds = 0;
  CLI::App* TraceCmd = App.add_subcommand(
      "trace", "record the pulse counter, the inputs and the output as CSV; each motion against the program");
  PortOption(TraceCmd);
  TraceCmd
      ->add_option("--seconds,-s", TraceSeconds,
                   "how long to record, more than 0 up to " + Fixed(MaxTraceSeconds, 0) + " s")
      ->type_name("S")
      ->required()
      ->check(CLI::Validator([](const std::string& Text) { return SecondsProblem(Text); }, ""));
  TraceCmd->add_option("-o,--output", O.Output, "write the CSV to this file (default: standard output)")
      ->type_name("FILE");
  TraceCmd->footer(
      "Reads the 21 motion values first (the plan), then the pulse counter and the five lamps over\n"
      "and over, as fast as the line allows, for S seconds: one request for the counter and one for\n"
      "the lamps per sample, about 30 samples a second at 9600 baud with --write-read-delay 0 (which\n"
      "gives the most; the default pause of 0.1 s allows about 5).\n"
      "\n"
      "CSV: a header row time_s,counter,input1,input2,input3,input4,output,planned, then a row per\n"
      "sample: seconds from the start (a point, three decimals), the counter unwrapped past 65535 and\n"
      "below 0, 0 or 1 per lamp, and the position the program plans there (empty outside a motion).\n"
      "\n"
      "A motion is a stretch in which the counter moves, ended by 0.25 s without a pulse; it is held\n"
      "against the motion inputs 3 and 4 selected before it, its start delay left out. The summary on\n"
      "standard error gives the samples and their rate, then per motion its number, measured time and\n"
      "travel, the planned ones and the difference. A read that fails ends the recording: what was\n"
      "taken is written all the same, and the exit status is 2. Ctrl-C (SIGINT) or SIGTERM ends the\n"
      "recording early: what was taken is written, and the exit status is 0. The file is replaced\n"
      "only once it is written whole. 100000 samples at most (about 55 minutes at 30 a second).\n"
      "\n" +
      std::string(PortForms));
  std::string HelpOn;
  CLI::App* HelpCmd = App.add_subcommand("help", "this help, or a command's");
  HelpCmd->add_option("command", HelpOn, "the command")->type_name("COMMAND");
  App.footer(
      "Time-out: after a request the tool pauses 0.1 s, then waits for the answer to begin in up to\n"
      "three reads of a quarter of the time-out each, and as long again for its rest. A controller that\n"
      "does not answer ends any command at its first request: status, read, write (with --verify and\n"
      "--store too), diff and store give up after 0.1 s plus three quarters of the time-out: 1.6 s by\n"
      "default, 7.6 s at 10000 ms. One that answers every request late but in time costs up to 0.1 s\n"
      "plus 1.5 times the time-out per request (15.1 s at 10000 ms): status makes 8 requests, read and\n"
      "diff 21, write 21 (42 with --verify, one more with --store), store 1.\n"
      "\n"
      "The 0.1 s pause is the write-read delay. The answer is read as soon as it begins in any case:\n"
      "--write-read-delay 0 drops the pause, takes it off every figure above, and still waits for a slow\n"
      "controller up to the time-out (write --verify at 9600 baud: 0.7 s instead of 4.2 s).\n"
      "\n"
      "A parameter file that gives a key or a section twice is refused (65), with both lines named.\n"
      "A port that another program has open without locking it is refused (69), naming the program,\n"
      "unless --shared is given: the two would read each other's answers.\n"
      "\n"
      "PORT, after a command: a serial device, tcp://HOST:PORT or rfc2217://HOST:PORT, the last two\n"
      "a serial line behind a device server (tarnvikctl help status tells more).\n"
      "\n"
      "Exit status: 0 done (equal), 1 a difference, 2 the controller did not answer or refused, 64 wrong\n"
      "command line, 65 bad parameter file, 69 the port cannot be opened.");

  try {
    App.parse(argc, argv);
  } catch (const CLI::Success& E) {
    return App.exit(E);
  } catch (const CLI::ParseError& E) {
    const std::vector<CLI::App*> Parsed = App.get_subcommands();
    const CLI::App* In = Parsed.empty() ? nullptr : Parsed.back();
    Error(UsageError(E, App, In));
    // The object a script asked for, though the line did not get so far.
    bool Json = O.Json;
    for (int I = 1; I < argc && std::string(argv[I]) != "--"; ++I)
      Json = Json || std::string(argv[I]) == "--json";
    if (Json) std::printf("%s\n", JsonObject(ExitUsage).c_str());
    const std::string More =
        In ? "tarnvikctl " + In->get_name() + " --help" : std::string("tarnvikctl --help");
    std::fprintf(stderr, "%s (%s tells more)\n", UsageLine(App).c_str(), More.c_str());
    return ExitUsage;
  }
  if (HelpCmd->parsed()) {
    // CLI11 shows the help of the command parsed, here help's own.
    const std::shared_ptr<CLI::FormatterBase> Format = App.get_formatter();
    if (HelpOn.empty())
      return std::fputs(Format->make_help(&App, "tarnvikctl", CLI::AppFormatMode::Normal).c_str(), stdout),
             ExitOk;
    for (const CLI::App* Sub : App.get_subcommands({}))
      if (Sub->get_name() == HelpOn && Sub != HelpCmd)
        return std::fputs(Sub->help("tarnvikctl").c_str(), stdout), ExitOk;
    Error("help: unknown command '" + HelpOn + "'");
    if (O.Json) std::printf("%s\n", JsonObject(ExitUsage).c_str());
    std::fprintf(stderr, "%s (tarnvikctl --help tells more)\n", UsageLine(App).c_str());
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
    else if (TraceCmd->parsed())
      Status = Trace(O, TraceSeconds);
    else
      Status = Diff(O);
  } catch (const std::exception& E) {
    Error(E.what());
  }
  if (O.Json) std::printf("%s\n", JsonObject(Status).c_str());
  return Status;
}
