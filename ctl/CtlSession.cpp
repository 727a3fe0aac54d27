/*
 * Runs one command-line session with the controller over a serial or network port. Open sets up
 * and activates the driver, and has to succeed before Read, WriteProgram or Store can reach the
 * controller. Those three go through the module's tags one request at a time, run the queued
 * main-thread calls, and then look at the tag's last status. Program values are matched by
 * position throughout: the model's list, the module's tags, the file's values and the readings
 * share one order. CheckProgram and Compare send nothing themselves.
 */
#include "ctl/CtlSession.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <tuple>

#include "app/device/DeviceMap.h"
#include "app/device/IOFailure.h"
#include "app/device/ParamSet.h"
#include "app/ports/OpenFailure.h"
#include "app/ports/PortHolder.h"
#include "platform/MainThread.h"
#include "tags/NumberText.h"
#include "tags/PLCTagNumber.h"

namespace ctl {

// Progress is written to stderr, so that is the stream tested; stdout may be redirected without
// silencing it.
TCtlSession::TCtlSession() : FTerminal(isatty(STDERR_FILENO) == 1) {}

// The port is closed and the queued calls are run while FModule still exists, since members are
// destroyed only after this body.
TCtlSession::~TCtlSession() {
  FModule.SerialPortDriver1->SetActive(false);
  platform::CheckSynchronize(0);
}

// The time-out, pause and port name are set before the driver is activated. Failures come back as
// text, whether the name is refused with an exception or the opening itself fails.
std::string TCtlSession::Open(const std::string& Port, int TimeoutMs, int WriteReadDelayMs, bool Shared) {
  TDevicePortDriver* Driver = FModule.SerialPortDriver1;
  if (TimeoutMs > 0) Driver->SetTimeout(TimeoutMs);
  // The port reads an answer as soon as it begins, so a pause of 0 only
  // stops waiting for one that is already in.
  if (WriteReadDelayMs >= 0) Driver->SetWriteReadDelay(WriteReadDelayMs);
  const bool Network = TDevicePortDriver::IsNetworkName(Port);
  try {
    Driver->SetCOMPort(Port);
  } catch (const std::exception& E) {
    // The refusal names the port first.
    if (Network)
      return "Port " + Port + " cannot be opened: " + std::string(E.what()).substr(Port.size() + 2);
    // The port's own message says only that it does not exist.
    struct stat St;
    // stat separates a path that cannot be reached, where errno gives the reason, from one that
    // exists but was refused as a port.
    const std::string Why = ::stat(TSerialPortDriver::DevicePath(Port).c_str(), &St) != 0
                                ? std::strerror(errno)
                                : "it is not a serial port";
    return "Port " + Port + " cannot be opened: " + Why;
  }
  // The empty text and "(none)" clear the name: there is nothing to open.
  if (Driver->GetCOMPort().empty()) return "Port '" + Port + "' cannot be opened: it names no port";
  // Success is read back from GetActive below, and the reason for a failure from the driver's last
  // error.
  Driver->SetActive(true);
  if (!Driver->GetActive() && Network)
    return ports::NetworkOpenFailureText(Port, Driver->GetOpenFailure(), Driver->GetLastOSErrorNumber(),
                                         Driver->GetLastOSErrorMessage(), Driver->GetTimeout(),
                                         ports::TLanguage::English);
  if (!Driver->GetActive()) {
    // The search for a holder is made only on EBUSY; with other errors another program is not the
    // cause to report.
    const int Error = Driver->GetLastOSErrorNumber();
    std::string Text = ports::OpenFailureText(
        Port, Error, Driver->GetLastOSErrorMessage(),
        Error == EBUSY ? ports::FindPortHolder(TSerialPortDriver::DevicePath(Port)) : std::nullopt,
        ports::TLanguage::English);
    // The system's own message does not say which port.
    if (Text.find(Port) == std::string::npos) Text = "Port " + Port + " cannot be opened: " + Text;
    return Text;
  }
  // A device server's line has no holders on this machine to look for.
  if (Shared || Network) return {};
  // Taken exclusively now, so nobody opens it after this look; one that had
  // it open before, without a lock, would read our answers or write between
  // our requests.
  if (const std::optional<ports::TPortHolder> H =
          ports::FindPortHolder(TSerialPortDriver::DevicePath(Port), getpid())) {
    // The port was opened successfully, so it has to be released before the refusal is returned.
    Driver->SetActive(false);
    platform::CheckSynchronize(0);
    return "Port " + Port + " is also open in another program (" + H->Name + ", PID " +
           std::to_string(H->Pid) + "), which has not locked it; --shared uses it all the same";
  }
  return {};
}

// An Index past the model's values throws, because of at(). With the four mode choices the mode's
// range is 0 to 3.
std::pair<long, long> TCtlSession::Range(std::size_t Index) {
  const motion::TValue& V = motion::Values().at(Index);
  if (V.IsMode) return {0, static_cast<long>(motion::Mode().Choices.size()) - 1};
  const std::optional<devicemap::TDeviceValue> Row = devicemap::Find(V.TagName());
  // One 16-bit register: signed where the map says so, else a plain word.
  if (Row && Row->TagType == devicemap::TValueType::SmallInt) return {-32768, 32767};
  return {0, 65535};
}

// The position in Names is the mode's number, so the order matters; the assertion catches a change
// in the number of choices. 1 gives "once", while 1.5, 4 and NaN give an empty text.
std::string TCtlSession::ModeName(double Mode) {
  static constexpr const char* Names[] = {"endless", "once", "sequential", "cyclic"};
  static_assert(std::size(Names) == std::tuple_size_v<decltype(motion::TModeInfo::Choices)>);
  if (Mode < 0 || Mode >= static_cast<double>(std::size(Names)) || std::trunc(Mode) != Mode) return {};
  return Names[static_cast<std::size_t>(Mode)];
}

// Done counts finished items, so the one in hand is Done + 1: with 0 of 20 done it shows 1/20.
// Done equal to Count wipes the line instead, which callers use at the end and before leaving on a
// failure.
void TCtlSession::Progress(const char* Doing, std::size_t Done, std::size_t Count) {
  if (!FTerminal) return;
  if (Done < Count)
    std::fprintf(stderr, "\r%s %zu/%zu", Doing, Done + 1, Count);
  else
    std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
}

std::vector<TReading> TCtlSession::Read(const std::vector<TPLCTagNumber*>& Tags, const char* Doing) {
  std::vector<TReading> Out;
  const std::vector<motion::TValue>& Keys = motion::Values();
  for (std::size_t I = 0; I < Tags.size(); ++I) {
    Progress(Doing, I, Tags.size());
    TPLCTagNumber* Tag = Tags[I];
    // The program's list is recognised by its address, not its contents: a copy of it would be
    // reported under tag names instead of file keys.
    const std::string Key = &Tags == &FModule.ProgramTags() ? Keys[I].FileKey() : Tag->GetName();
    Tag->Read();
    platform::CheckSynchronize(0);
    const TProtocolIOResult Status = Tag->GetLastSyncReadStatus();
    if (Status != ioOk) {
      // The failed tag gets an entry too, as the last one, with no value. The result can therefore
      // be shorter than Tags.
      Out.push_back({Key, std::nullopt, app::IOFailureReason(Status)});
      break;
    }
    Out.push_back({Key, Tag->GetValue(), {}});
  }
  Progress(Doing, Tags.size(), Tags.size());
  return Out;
}

std::size_t TCtlSession::WriteProgram(const std::vector<double>& Values, std::string& Failure) {
  const std::vector<TPLCTagNumber*>& Tags = FModule.ProgramTags();
  for (std::size_t I = 0; I < Values.size(); ++I) {
    Progress("writing", I, Values.size());
    Tags[I]->Write(Values[I]);
    // Noted before the status is looked at, so a write that failed is noted as well.
    FModule.NoteWrite(Tags[I]);
    platform::CheckSynchronize(0);
    const TProtocolIOResult Status = Tags[I]->GetLastSyncWriteStatus();
    if (Status != ioOk) {
      Progress("writing", Values.size(), Values.size());
      Failure = app::IOFailureReason(Status);
      return I;
    }
  }
  Progress("writing", Values.size(), Values.size());
  return Values.size();
}

std::string TCtlSession::Store() {
  TPLCTagNumber* Tag = FModule.SaveEEPROM;
  Progress("storing", 0, 1);
  Tag->Write(1);
  platform::CheckSynchronize(0);
  Progress("storing", 1, 1);
  const TProtocolIOResult Status = Tag->GetLastSyncWriteStatus();
  return Status == ioOk ? std::string() : app::IOFailureReason(Status);
}

// Goes on after a bad key so that one run lists all the problems. Each value passes the tests in
// turn: readable, whole, in range, held unchanged by the register; the first that fails gives the
// key's one line.
std::vector<double> TCtlSession::CheckProgram(TDataModule1& Module, const TParamSet& Set,
                                              std::vector<std::string>& Problems) {
  const std::vector<motion::TValue>& Keys = motion::Values();
  // Text with none of the keys (an empty file, some other file) would
  // otherwise give a line for each of them.
  if (std::none_of(Set.Program.begin(), Set.Program.end(), [](const auto& V) { return V.has_value(); })) {
    Problems.push_back("not a parameter file: none of the keys " + Keys.front().FileKey() + " to " +
                       Keys.back().FileKey() + " of [Program] is in it");
    return {};
  }
  std::vector<double> Values;
  for (std::size_t I = 0; I < Keys.size(); ++I) {
    const std::string Key = Keys[I].FileKey();
    if (!Set.Program[I]) {
      Problems.push_back("key " + Key + " is missing");
      continue;
    }
    const std::string Quoted = "'" + *Set.Program[I] + "'";
    double Value = 0;
    try {
      Value = tags::StrToFloat(*Set.Program[I]);
    } catch (const std::exception& E) {
      Problems.push_back("key " + Key + ": " + E.what());
      continue;
    }
    const auto [Lo, Hi] = Range(I);
    std::string Allowed = std::to_string(Lo) + " to " + std::to_string(Hi);
    // For the mode the text becomes "0 to 3: 0 endless, 1 once, 2 sequential, 3 cyclic".
    if (Keys[I].IsMode)
      for (long M = Lo; M <= Hi; ++M)
        Allowed += (M == Lo ? ": " : ", ") + std::to_string(M) + " " + ModeName(M);
    // NaN ends here, since it never equals itself; an infinity passes and is caught by the range
    // test.
    if (std::trunc(Value) != Value) {
      Problems.push_back("key " + Key + ": " + Quoted + " is not a whole number (" + Allowed + ")");
      continue;
    }
    if (Value < Lo || Value > Hi) {
      Problems.push_back("key " + Key + ": " + Quoted + " is out of range (" + Allowed + ")");
      continue;
    }
    // A value the register cannot hold would land as another one.
    if (Module.ProgramTags()[I]->HeldValue(Value) != Value) {
      Problems.push_back("key " + Key + ": " + Quoted + " does not fit the controller's register (" +
                         Allowed + ")");
      continue;
    }
    Values.push_back(Value);
  }
  // A skipped key moves the later values one place down, so a partial list would put them in the
  // wrong registers.
  if (!Problems.empty()) Values.clear();
  return Values;
}

// Pairs by position up to the shorter list and passes over readings without a value. An empty
// result therefore means agreement only when every value was read.
std::vector<TDifference> TCtlSession::Compare(const std::vector<double>& File,
                                              const std::vector<TReading>& Held) {
  std::vector<TDifference> Out;
  for (std::size_t I = 0; I < File.size() && I < Held.size(); ++I)
    if (Held[I].Value && *Held[I].Value != File[I]) Out.push_back({Held[I].Key, File[I], *Held[I].Value});
  return Out;
}

}  // namespace ctl
