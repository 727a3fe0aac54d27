#include "app/commands/DeviceCommand.h"

#include "app/device/DataModule1.h"
#include "app/device/IOFailure.h"
#include "protocol/ProtocolDriver.h"
#include "tags/PLCTagNumber.h"

namespace {

TDateTime LastAnswered = 0;

}  // namespace

TDateTime TDeviceCommand::LastAnswer() { return LastAnswered; }

void TDeviceCommand::TOutcome::Take(const TArrayOfDouble& V, TDateTime S, TTagCommand C, TProtocolIOResult R,
                                    std::int32_t O) {
  Values = V;
  Stamp = S;
  Command = C;
  Result = R;
  Offset = O;
}

bool TDeviceCommand::TOutcome::Silent() const { return Taken && app::Unanswered(Result); }

bool TDeviceCommand::TOutcome::Answered() const {
  return Taken && !app::Unanswered(Result) && !app::PortClosed(Result) && Result != ioNullDriver;
}

TDeviceCommand::TDeviceCommand(TKind Kind) : FKind(Kind) {}

TDeviceCommand::~TDeviceCommand() = default;

void TDeviceCommand::Add(TExchange E) {
  // The record and the words are the tag's, taken here on the UI thread:
  // the worker touches no tag.
  E.Driver = E.Tag->GetProtocolDriver();
  E.Tag->FillTagRec(E.Rec, 0, 0);
  FExchanges.push_back(std::move(E));
}

void TDeviceCommand::AddRead(TPLCTagNumber& Tag, TDeliver Deliver) {
  TExchange E;
  E.Tag = &Tag;
  E.Deliver = std::move(Deliver);
  Add(std::move(E));
}

void TDeviceCommand::AddWrite(TPLCTagNumber& Tag, double Value) {
  TExchange E;
  E.Tag = &Tag;
  E.IsWrite = true;
  E.Words = Tag.EncodeTagValues({Value}, 0);
  Add(std::move(E));
}

bool TDeviceCommand::SameAs(const TDeviceCommand& Other) const {
  if (FExchanges.size() != Other.FExchanges.size()) return false;
  for (std::size_t I = 0; I < FExchanges.size(); ++I) {
    const TExchange &A = FExchanges[I], &B = Other.FExchanges[I];
    if (A.Tag != B.Tag || A.IsWrite != B.IsWrite || A.Words != B.Words) return false;
  }
  return true;
}

void TDeviceCommand::Execute(const std::function<void(std::function<void()>)>& Post) {
  // All of a command's exchanges go to the one driver of the device module.
  TProtocolDriver* Held = FExchanges.empty() ? nullptr : FExchanges.front().Driver;
  if (Held != nullptr) Held->HoldScan();
  // Silence is counted on the line: a background read that just went
  // unanswered is the first of the two in a row.
  int Silent = FSilentLimit > 0 && Held != nullptr && Held->LineFoundSilent() ? 1 : 0;
  int Done = 0;
  bool StoppedSilent = false;
  for (std::size_t I = 0; I < FExchanges.size() && !FCancelled.load(); ++I) {
    TExchange& E = FExchanges[I];
    // Filled here and handed over by value: the UI thread reads only its copy.
    TOutcome O;
    E.Rec.CallBack = TTagCommandCallBack(&O, &TOutcome::Take);
    if (E.Driver == nullptr)
      O.Take(E.Words, CurrentDateTime(), E.IsWrite ? tcWrite : tcRead, ioNullDriver, 0);
    else if (E.IsWrite)
      E.Driver->Write(E.Rec, E.Words);
    else
      E.Driver->Read(E.Rec);
    O.Taken = true;
    ++Done;
    Post([this, I, O, Done] {
      FExchanges[I].Outcome = O;
      Deliver(I, Done);
    });
    if (FStopOnFailure && !O.Ok()) break;
    Silent = O.Silent() ? Silent + 1 : 0;
    if (FSilentLimit > 0 && Silent >= FSilentLimit && I + 1 < FExchanges.size()) {
      StoppedSilent = true;
      break;
    }
  }
  if (Held != nullptr) Held->ReleaseScan();
  Post([this, StoppedSilent] { End(StoppedSilent); });
}

void TDeviceCommand::Deliver(std::size_t Index, int Done) {
  TExchange& E = FExchanges[Index];
  const TOutcome& O = E.Outcome;
  if (O.Answered()) LastAnswered = CurrentDateTime();
  if (E.Deliver) {
    E.Deliver(*E.Tag, O);
  } else {
    E.Tag->HandleCommandResult(O.Values, O.Stamp, O.Command, O.Result, O.Offset);
    // A write that went through tells what the controller now holds.
    if (E.IsWrite)
      if (TDataModule1* DM = DataModule1()) DM->NoteWrite(E.Tag);
  }
  emit ExchangeDone(static_cast<int>(Index), Done);
}

void TDeviceCommand::End(bool StoppedSilent) {
  FStoppedSilent = StoppedSilent;
  emit Finished();
  emit AfterFinished();
}
