#include "ctl/CtlSession.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "app/IOFailure.h"
#include "app/ParamSet.h"
#include "app/ports/OpenFailure.h"
#include "app/ports/PortHolder.h"
#include "platform/MainThread.h"
#include "tags/NumberText.h"
#include "tags/PLCTagNumber.h"

namespace ctl {

namespace {

// A bare name is looked up under /dev, as the port does.
std::string DevicePath(const std::string& Name) {
  return !Name.empty() && Name[0] == '/' ? Name : "/dev/" + Name;
}

}  // namespace

TCtlSession::TCtlSession() : FTerminal(isatty(STDERR_FILENO) == 1) {}

TCtlSession::~TCtlSession() {
  FModule.SerialPortDriver1->SetActive(false);
  platform::CheckSynchronize(0);
}

std::string TCtlSession::Open(const std::string& Port, int TimeoutMs) {
  TSerialPortDriver* Driver = FModule.SerialPortDriver1;
  if (TimeoutMs > 0) Driver->SetTimeout(TimeoutMs);
  try {
    Driver->SetCOMPort(Port);
  } catch (const std::exception& E) {
    return E.what();
  }
  Driver->SetActive(true);
  if (Driver->GetActive()) return {};
  const int Error = Driver->GetLastOSErrorNumber();
  return ports::OpenFailureText(Port, Error, Driver->GetLastOSErrorMessage(),
                                Error == EBUSY ? ports::FindPortHolder(DevicePath(Port)) : std::nullopt,
                                ports::TLanguage::English);
}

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
    const std::string Key = &Tags == &FModule.ProgramTags() ? Keys[I].FileKey() : Tag->GetName();
    Tag->Read();
    platform::CheckSynchronize(0);
    const TProtocolIOResult Status = Tag->GetLastSyncReadStatus();
    if (Status != ioOk) {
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

std::vector<double> TCtlSession::CheckProgram(TDataModule1& Module, const TParamSet& Set,
                                              std::vector<std::string>& Problems) {
  const std::vector<motion::TValue>& Keys = motion::Values();
  std::vector<double> Values;
  for (std::size_t I = 0; I < Keys.size(); ++I) {
    const std::string Key = Keys[I].FileKey();
    if (!Set.Program[I]) {
      Problems.push_back("key " + Key + " is missing");
      continue;
    }
    double Value = 0;
    try {
      Value = tags::StrToFloat(*Set.Program[I]);
    } catch (const std::exception& E) {
      Problems.push_back("key " + Key + ": " + E.what());
      continue;
    }
    // A value the register cannot hold would land as another one.
    const double Held = Module.ProgramTags()[I]->HeldValue(Value);
    const bool BadMode = Keys[I].IsMode && (Value < 0 || Value >= motion::Mode().Choices.size());
    if (Held != Value || BadMode) {
      Problems.push_back("key " + Key + ": '" + *Set.Program[I] + "' does not fit the controller's register");
      continue;
    }
    Values.push_back(Value);
  }
  if (!Problems.empty()) Values.clear();
  return Values;
}

std::vector<TDifference> TCtlSession::Compare(const std::vector<double>& File,
                                              const std::vector<TReading>& Held) {
  std::vector<TDifference> Out;
  for (std::size_t I = 0; I < File.size() && I < Held.size(); ++I)
    if (Held[I].Value && *Held[I].Value != File[I]) Out.push_back({Held[I].Key, File[I], *Held[I].Value});
  return Out;
}

}  // namespace ctl
