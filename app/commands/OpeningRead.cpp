/*
 * Queues one background command that reads the program's tags and sorts each outcome by where the
 * program's value came from. PortOpened and Tick both lead to Start, which leaves FDue set when it
 * cannot begin, so a later Tick tries again. Once the command finishes, a single answer clears
 * FDue; with none, Tick holds off until something has answered after FTriedAt.
 */
#include "app/commands/OpeningRead.h"

#include "app/commands/CommandQueue.h"
#include "app/device/DataModule1.h"
#include "app/windows/Main_Fm.h"
#include "app/windows/Program_Fr.h"
#include "tags/PLCTagNumber.h"

TOpeningRead::TOpeningRead(TMain_Fm& Frame) : QObject(&Frame), FFrame(Frame) {}

void TOpeningRead::PortOpened() {
  FDue = true;
  FTried = false;
  Start();
}

void TOpeningRead::Tick(TDateTime LastAnswer) {
  // A controller found silent is asked again once it has answered since.
  if (FDue && (!FTried || LastAnswer > FTriedAt)) Start();
}

void TOpeningRead::Start() {
  TDataModule1* DM = DataModule1();
  TCommandQueue* Queue = app::Commands();
  if (FRunning || DM == nullptr || Queue == nullptr || !DM->SerialPortDriver1->GetActive()) return;
  auto Command = std::make_unique<TDeviceCommand>(TDeviceCommand::TKind::Background);
  const std::vector<TPLCTagNumber*>& Tags = DM->ProgramTags();
  for (std::size_t I = 0; I < Tags.size(); ++I) {
    Command->AddRead(*Tags[I], [I](TPLCTagNumber& Tag, const TDeviceCommand::TOutcome& O) {
      motion::TKnownValues& Known = DataModule1()->Known();
      if (Known.Source(I) != motion::TKnownValues::TSource::File) {
        Tag.HandleCommandResult(O.Values, O.Stamp, O.Command, O.Result, O.Offset);
        return;
      }
      // The file's value stays the program's; the editor marks where the
      // controller holds another.
      if (!O.Ok()) return;
      const TArrayOfDouble V = Tag.DecodeProtocolValues(O.Values, 0);
      if (!V.empty()) Known.LearnInController(I, V[0]);
    });
  }
  Command->SetSilentLimit(2);
  TDeviceCommand* C = Queue->Submit(std::move(Command));
  if (C == nullptr) return;
  FRunning = true;
  connect(C, &TDeviceCommand::Finished, this, [this, C] {
    FRunning = false;
    ++FEnded;
    bool Answered = false;
    for (std::size_t I = 0; I < C->Count(); ++I) Answered = Answered || C->Outcome(I).Answered();
    // A refusal counts as an answer too, so even a read that brought no values is not repeated
    // until the port opens again.
    FDue = !Answered;
    FTried = true;
    FTriedAt = CurrentDateTime();
    for (QMdiSubWindow* W : FFrame.Client()->subWindowList(QMdiArea::CreationOrder))
      if (auto* Editor = qobject_cast<TProgram_Fr*>(W)) Editor->FillUnknownFromTags();
    emit Finished();
  });
}
