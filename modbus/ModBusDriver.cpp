#include "modbus/ModBusDriver.h"

#include <algorithm>
#include <limits>

#include "commport/CommPortDriver.h"
#include "modbus/RTUFrames.h"
#include "platform/ScopeGuard.h"
#include "protocol/ScanThread.h"
#include "tags/PLCTagNumber.h"
#include "threads/ThreadUtils.h"

namespace {

// Gives up the driver's read lock while the line is busy, so cached values
// can be served meanwhile. Around the port's commands rather than from inside
// them, so that the read lock is never taken while the port's command lock is
// held: the lock order stays the same on every path.
class TCacheGap {
 public:
  TCacheGap(TProtocolDriver& D, bool On) : FD(D), FOn(On) {
    if (FOn) FD.LeaveReadCS();
  }
  ~TCacheGap() {
    if (FOn) FD.EnterReadCS();
  }
  TCacheGap(const TCacheGap&) = delete;
  TCacheGap& operator=(const TCacheGap&) = delete;

 private:
  TProtocolDriver& FD;
  bool FOn;
};

}  // namespace

// The driver's own defaults are its members' initialisers; the core's
// settings that a Modbus driver sets otherwise are set here.
TModBusDriver::TModBusDriver(TComponent* AOwner) : TProtocolDriver(AOwner) {
  FProtocolReady = false;
  PReadSomethingAlways = true;
}

TModBusDriver::~TModBusDriver() {
  // Threads stop and tags leave (removing their addresses) while the maps
  // still exist.
  BeforeDestruction();
  PModbusPLC.clear();
}

BYTES TModBusDriver::EncodePkg(const TTagRec&, const TArrayOfDouble&, std::int32_t& ResultLen) {
  ResultLen = 0;
  return BYTES();
}

TProtocolIOResult TModBusDriver::DecodePkg(const TIOPacket&, TArrayOfDouble& Values) {
  Values.clear();
  return ioDriverError;
}

std::int32_t TModBusDriver::RemainingBytes(const BYTES&) { return 0; }

// Tags -----------------------------------------------------------------------

bool TModBusDriver::GetTagInfo(TTag* Tag, std::int32_t& Station, std::int32_t& Address, std::int32_t& Size,
                               std::int32_t& ReadFunction, std::int32_t& UpdateTime) {
  auto* T = dynamic_cast<TPLCTagNumber*>(Tag);
  if (T == nullptr) return false;
  Station = static_cast<std::int32_t>(T->GetPLCStation());
  Address = static_cast<std::int32_t>(T->GetMemAddress());
  Size = T->GetTagSizeOnProtocol();
  ReadFunction = static_cast<std::int32_t>(T->GetMemReadFunction());
  UpdateTime = T->GetUpdateTime();
  return true;
}

void TModBusDriver::BuildTagRec(std::int32_t Station, std::int32_t Function, TTagRec& TagRec,
                                std::int32_t Size, std::int32_t Address) {
  TagRec.Rack = 0;
  TagRec.Slot = 0;
  TagRec.Station = Station;
  TagRec.File_DB = 0;
  TagRec.Address = Address;
  TagRec.SubElement = 0;
  TagRec.Size = Size;
  TagRec.OffSet = 0;
  TagRec.ReadFunction = Function;
  TagRec.WriteFunction = 0;
  TagRec.Retries = 0;
  TagRec.UpdateTime = 0;
}

TModBusPLC* TModBusDriver::FindStation(std::int32_t Station) {
  for (TModBusPLC& P : PModbusPLC)
    if (P.Station == Station) return &P;
  return nullptr;
}

TPLCMemoryManager* TModBusDriver::MapOfArea(TModBusPLC& PLC, modbus::TDataArea Area) {
  switch (Area) {
    case modbus::TDataArea::OutPuts:
      return PLC.OutPuts.get();
    case modbus::TDataArea::Inputs:
      return PLC.Inputs.get();
    case modbus::TDataArea::Registers:
      return PLC.Registers.get();
    case modbus::TDataArea::AnalogReg:
      return PLC.AnalogReg.get();
    default:
      return nullptr;
  }
}

namespace {
// The read that fills a map, of function code Function; null for others.
const modbus::TFunctionInfo* MapRead(std::int32_t Function) {
  const modbus::TFunctionInfo* F = modbus::FindFunction(Function);
  return F != nullptr && F == modbus::ReadFunctionOfArea(F->Area) ? F : nullptr;
}

// A map holds as many items as one read of its area may carry.
std::unique_ptr<TPLCMemoryManager> NewMap(modbus::TDataArea Area, std::uint32_t MaxHole) {
  auto Map = std::make_unique<TPLCMemoryManager>();
  Map->SetMaxBlockItems(modbus::ReadFunctionOfArea(Area)->MaxQuantity);
  Map->SetMaxHole(static_cast<std::int32_t>(MaxHole));
  return Map;
}
}  // namespace

TPLCMemoryManager* TModBusDriver::MapOfFunction(TModBusPLC& PLC, std::int32_t Function) {
  const modbus::TFunctionInfo* F = MapRead(Function);
  return F != nullptr ? MapOfArea(PLC, F->Area) : nullptr;
}

void TModBusDriver::StoreOutcome(const BYTES& Request, const modbus::TAnswerEffect& Effect,
                                 const TArrayOfDouble& Values, TProtocolIOResult Result) {
  if (Effect.Action == modbus::TAnswerEffect::aNone) return;
  // The station sits before the function code.
  const std::size_t Fn = static_cast<std::size_t>(std::max(PFuncByteOffset, 0));
  TModBusPLC* PLC = Fn >= 1 && Request.Length() > Fn ? FindStation(Request[Fn - 1]) : nullptr;
  if (PLC == nullptr) return;
  if (Effect.Action == modbus::TAnswerEffect::aStatus07) {
    if (Result == ioOk) {
      PLC->Status07Value = Effect.Status;
      PLC->Status07TimeStamp = CurrentDateTime();
    }
    PLC->Status07LastError = Result;
    return;
  }
  TPLCMemoryManager* Map = MapOfArea(*PLC, Effect.Area);
  if (Map == nullptr) return;
  if (Effect.Action == modbus::TAnswerEffect::aSetValues)
    Map->SetValues(Effect.Start, Effect.Count, 1, Values, ioOk);
  else
    Map->SetFault(Effect.Start, Effect.Count, 1, Result);
}

void TModBusDriver::DoAddTag(TTag* TagObj, bool) {
  // A tag registered twice must not count its addresses twice: the base
  // refuses it before the maps are touched.
  if (IsMyTag(TagObj)) {
    TProtocolDriver::DoAddTag(TagObj, false);
    return;
  }
  bool Valid = false;
  std::int32_t Station = 0, Address = 0, Size = 0, ReadFunction = 0, UpdateTime = 0;
  if (GetTagInfo(TagObj, Station, Address, Size, ReadFunction, UpdateTime) && Station >= 1 &&
      Station <= 255) {
    TModBusPLC* PLC = FindStation(Station);
    if (PLC == nullptr) {
      TModBusPLC New;
      New.Station = Station;
      New.Inputs = NewMap(modbus::TDataArea::Inputs, PInputMaxHole);
      New.OutPuts = NewMap(modbus::TDataArea::OutPuts, POutputMaxHole);
      New.Registers = NewMap(modbus::TDataArea::Registers, PRegistersMaxHole);
      New.AnalogReg = NewMap(modbus::TDataArea::AnalogReg, PRegistersMaxHole);
      PModbusPLC.push_back(std::move(New));
      PLC = &PModbusPLC.back();
    }
    Valid = MapRead(ReadFunction) != nullptr;
    if (TPLCMemoryManager* Map = MapOfFunction(*PLC, ReadFunction))
      Map->AddAddress(static_cast<std::uint32_t>(Address), static_cast<std::uint32_t>(Size), 1,
                      static_cast<std::uint32_t>(UpdateTime));
  }
  TProtocolDriver::DoAddTag(TagObj, Valid);
}

void TModBusDriver::DoDelTag(TTag* TagObj) {
  // Only a registered tag has addresses to give back; another tag at the same
  // address keeps its own.
  if (IsMyTag(TagObj)) {
    std::int32_t Station = 0, Address = 0, Size = 0, ReadFunction = 0, UpdateTime = 0;
    if (GetTagInfo(TagObj, Station, Address, Size, ReadFunction, UpdateTime) && Station >= 1 &&
        Station <= 255)
      if (TModBusPLC* PLC = FindStation(Station))
        if (TPLCMemoryManager* Map = MapOfFunction(*PLC, ReadFunction))
          Map->RemoveAddress(static_cast<std::uint32_t>(Address), static_cast<std::uint32_t>(Size), 1);
  }
  TProtocolDriver::DoDelTag(TagObj);
}

std::uint8_t TModBusDriver::SizeOfTag(TTag* Tag, bool isWrite, TProtocolTagType& ProtocolTagType) {
  std::uint32_t Function = 0;
  if (auto* T = dynamic_cast<TPLCTagNumber*>(Tag))
    Function = isWrite ? T->GetMemWriteFunction() : T->GetMemReadFunction();
  const modbus::TFunctionInfo* F =
      Function <= 0xFF ? modbus::FindFunction(static_cast<std::int32_t>(Function)) : nullptr;
  if (F == nullptr || F->Items == modbus::TItemKind::None) return 16;
  ProtocolTagType = F->Items == modbus::TItemKind::Bit ? ptBit : ptWord;
  return F->Items == modbus::TItemKind::Bit ? 1 : 16;
}

void TModBusDriver::OpenTagEditor(TComponent* OwnerOfNewTags, TAddTagInEditorHook InsertHook,
                                  TCreateTagProc CreateProc) {
  // No tag builder is installed in this system.
  TProtocolDriver::OpenTagEditor(OwnerOfNewTags, InsertHook, CreateProc);
}

bool TModBusDriver::HasTabBuilderEditor() { return true; }

TArrayOfDouble TModBusDriver::HeldValues(const TTagRec& TagRec, const TArrayOfDouble& Values) {
  const modbus::TFunctionInfo* F = modbus::FindFunction(TagRec.WriteFunction);
  if (F == nullptr || !F->IsWrite) return Values;
  TArrayOfDouble Held(Values);
  // As the request frames them.
  for (double& V : Held) V = F->Items == modbus::TItemKind::Bit ? (V != 0 ? 1.0 : 0.0) : modbus::ToWord(V);
  return Held;
}

bool TModBusDriver::GetStatus07(std::int32_t Station, double& Value, TDateTime& TimeStamp,
                                TProtocolIOResult& LastError) {
  std::lock_guard<std::recursive_mutex> G(FReadCS);
  TModBusPLC* PLC = FindStation(Station);
  if (PLC == nullptr) return false;
  Value = PLC->Status07Value;
  TimeStamp = PLC->Status07TimeStamp;
  LastError = PLC->Status07LastError;
  return true;
}

// Scan -----------------------------------------------------------------------

void TModBusDriver::DoScanRead(TObject*, std::int32_t& NeedSleep) {
  const platform::TScopeGuard Ready([this] { FProtocolReady = true; });

  if (DriverDestroying() || IsDestroying()) {
    YieldTimeSlice();
    return;
  }
  // A missing or closed port has nothing to scan: the core lets the cycle
  // sleep until the port opens. When it has just gone, the tags are handed
  // the failure the last exchanges recorded (this cycle holds the driver's
  // locks, so every such exchange has ended).
  if (!CyclePortOpen()) {
    if (FScanPortOpen) DeliverCachedOnce();
    FScanPortOpen = false;
    NeedSleep = 1;
    return;
  }

  // Deciding and reading go block by block, so that a block falling due
  // while earlier ones are on the line is read in the same cycle.
  const bool Always = PReadSomethingAlways.load();
  bool ReadSomething = false;
  TScanBlock Stalest;
  ForEachScanBlock([&](const TScanBlock& B) {
    // A sequence of requests waiting for the line gets it after this block.
    if (ScanHeld()) return;
    if (ReadNow(B, ReadSomething, Always)) {
      ReadScanBlock(B);
      ReadSomething = true;
    } else if (Stalest.Block == nullptr || B.Age > Stalest.Age) {
      Stalest = B;
    }
  });
  if (ReadSomething || Stalest.Block != nullptr) FScanPortOpen = true;

  // With ReadSomethingAlways the line is never idle while blocks exist:
  // when none was due, the stalest is read again and the next cycle follows
  // at once.
  if (Always && !ReadSomething && Stalest.Block != nullptr && !ScanHeld()) {
    ReadScanBlock(Stalest);
    return;
  }
  // A block that fell due while the later ones were on the line is read at
  // once: a pause would leave the line idle. After a cycle that read
  // nothing, at least the shortest pause, so that a block that cannot be
  // read never makes the cycle spin.
  NeedSleep = Always ? 1 : MillisecondsToNextDueBlock(ReadSomething ? 0 : 1);
}

template <class TVisit>
void TModBusDriver::ForEachScanBlock(TVisit&& Visit) {
  static const std::int32_t Functions[4] = {1, 2, 3, 4};
  // Index loops: the station list and the block lists do not change during
  // the cycle (registration needs the write lock, which the cycle holds).
  for (std::size_t s = 0; s < PModbusPLC.size(); ++s)
    for (std::int32_t F : Functions) {
      TPLCMemoryManager* Map = MapOfFunction(PModbusPLC[s], F);
      for (std::size_t b = 0; b < Map->Blocks.size(); ++b) {
        TRegisterRange& Block = *Map->Blocks[b];
        Visit(TScanBlock{PModbusPLC[s].Station, F, &Block, Block.GetMilisecondsFromLastUpdate()});
      }
    }
}

bool TModBusDriver::ReadNow(const TScanBlock& B, bool ReadSomething, bool Always) {
  const std::int64_t Left = static_cast<std::int64_t>(B.Block->GetScanTime()) - B.Age;
  // A block falling due within DueTogetherMs is read with those due now
  // rather than costing a wake-up of its own; without ReadSomethingAlways
  // also when none is due yet, as the cycle would only sleep that long.
  return Left <= 0 || (Left <= DueTogetherMs && (ReadSomething || !Always));
}

void TModBusDriver::ReadScanBlock(const TScanBlock& B) {
  // A block with holes can span more addresses than one request may carry
  // (MaxBlockItems counts used addresses only): it is read in pieces of the
  // per-request limit. A failed piece ends the block's read and leaves the
  // block due, as a failed single read would.
  const std::int32_t Limit = modbus::FindFunction(B.Function)->MaxQuantity;
  const std::int32_t Start = B.Block->GetAddressStart(), Size = B.Block->GetSize();
  const TDateTime Before = B.Block->GetLastUpdate();
  FMustReleaseResources = true;
  const platform::TScopeGuard Releasing([this] { FMustReleaseResources = false; });
  for (std::int32_t Done = 0; Done < Size; Done += Limit) {
    TTagRec Rec;
    BuildTagRec(B.Station, B.Function, Rec, std::min(Limit, Size - Done), Start + Done);
    TArrayOfDouble Discarded;
    if (DoRead(Rec, Discarded, false) != ioOk) {
      if (Done > 0) B.Block->SetLastUpdate(Before);
      break;
    }
  }
}

std::int32_t TModBusDriver::MillisecondsToNextDueBlock(std::int32_t Least) {
  // Looked up after the reads, as the blocks read start over (a failed one
  // stays due); a registration wakes the thread earlier.
  std::int64_t Next = std::numeric_limits<std::int64_t>::max();
  ForEachScanBlock([&](const TScanBlock& B) {
    Next = std::min(Next, static_cast<std::int64_t>(B.Block->GetScanTime()) - B.Age);
  });
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(Next, Least, ScanSleepUntilWoken - 1));
}

void TModBusDriver::DoGetValue(const TTagRec& TagRec, TScanReadRec& Values) {
  const std::size_t Size = static_cast<std::size_t>(std::max(TagRec.Size, 0));
  if (Values.Values.size() < Size) Values.Values.resize(Size);
  std::fill(Values.Values.begin(), Values.Values.end(), 0.0);
  TModBusPLC* PLC = FindStation(TagRec.Station);
  if (PLC == nullptr) {
    Values.ValuesTimestamp = CurrentDateTime();
    Values.ReadsOK = 0;
    Values.ReadFaults = 1;
    Values.LastQueryResult = ioDriverError;
    Values.Values.clear();
    return;
  }
  if (TPLCMemoryManager* Map = MapOfFunction(*PLC, TagRec.ReadFunction))
    Map->GetValues(static_cast<std::uint32_t>(TagRec.Address), static_cast<std::uint32_t>(Size), 1,
                   Values.Values, Values.LastQueryResult, Values.ValuesTimestamp);
  const bool Ok = Values.LastQueryResult == ioOk;
  Values.ReadsOK = Ok ? 1 : 0;
  Values.ReadFaults = Ok ? 0 : 1;
}

// Exchanges ------------------------------------------------------------------

TProtocolIOResult TModBusDriver::DoRead(const TTagRec& TagRec, TArrayOfDouble& Values, bool) {
  Values.clear();
  // A scan read lets cache readers in while it waits for the device.
  return RunRequestAndStore(TagRec, TArrayOfDouble(), Values, FMustReleaseResources);
}

TProtocolIOResult TModBusDriver::DoWrite(const TTagRec& TagRec, const TArrayOfDouble& Values, bool) {
  TArrayOfDouble Confirmed;
  return RunRequestAndStore(TagRec, Values, Confirmed, false);
}

std::optional<std::int32_t> TModBusDriver::RestOfAnswer(const BYTES& Request, const BYTES& Start) {
  const modbus::TAnswerCheck Check = modbus::CheckAnswer(modbus::View(Request), modbus::View(Start));
  if (Check.Verdict != modbus::TAnswerVerdict::Incomplete || Check.Length == 0) return std::nullopt;
  return static_cast<std::int32_t>(Check.Length - Start.Length());
}

void TModBusDriver::RecordFault(const BYTES& Request, TProtocolIOResult Result) {
  const std::size_t Fn = static_cast<std::size_t>(std::max(PFuncByteOffset, 0));
  const modbus::TFunctionInfo* F = Request.Length() > Fn ? modbus::FindFunction(Request[Fn]) : nullptr;
  if (F == nullptr) return;
  modbus::TAnswerEffect Effect;
  Effect.Area = F->Area;
  if (F->Area == modbus::TDataArea::Status07) {
    Effect.Action = modbus::TAnswerEffect::aStatus07;
  } else {
    Effect.Action = modbus::TAnswerEffect::aSetFault;
    modbus::RequestedItems(*F, Request, Effect.Start, Effect.Count, PFuncByteOffset);
  }
  StoreOutcome(Request, Effect, TArrayOfDouble(), Result);
}

TProtocolIOResult TModBusDriver::RunRequestAndStore(const TTagRec& TagRec, const TArrayOfDouble& ToWrite,
                                                    TArrayOfDouble& Values, bool FreeCache) {
  std::int32_t AnswerLen = 0;
  // The port sends the packet's own buffer, so the frame costs no
  // allocation once the buffer has grown to it.
  BYTES& Frame = FPacket.BufferToWrite;
  EncodeRequestInto(TagRec, ToWrite, AnswerLen, Frame);
  TCommPortDriver* Port = PCommPort.load();
  if (Port == nullptr) return ioNullDriver;
  // A request this format cannot express, or the protocol forbids, never
  // goes on the line.
  if (Frame.Empty()) return ioDriverError;

  TProtocolIOResult Result = ioOk;
  {
    // The reservation keeps the request, its proof and the rest of its
    // answer together on the line. Lock answers false only while another
    // driver on this port holds the reservation: this driver's own is taken
    // nowhere else, and its requests run one at a time under its write lock.
    // The program puts one driver on each port; with more, the commands
    // below wait behind that driver's reservation as every command does,
    // and Unlock leaves it alone.
    (void)Port->Lock(PDriverID);
    const platform::TScopeGuard Reserved([Port, this] { Port->Unlock(PDriverID); });
    {
      TCacheGap Gap(*this, FreeCache);
      Result = FetchAnswer(Port, Frame, AnswerLen);
    }
    if (Result == ioOk) {
      Result = DecodePkg(FPacket, Values);
      if (Result == ioTimeOut || Result == ioCommError || Result == ioDriverError) LostStep(Frame);
      return Result;
    }
  }
  // Decoding records its own outcome on the maps; a failure before it must
  // reach the tags that read from them too.
  RecordFault(Frame, Result);
  return Result;
}

void TModBusDriver::LostStep(const BYTES& Request) {
  // A proof that failed keeps the shape of the request it was to prove the
  // line for: the next proof must not look like that one either, and looks
  // like itself only when its own late answer is what proves it, which a
  // request unlike it cannot mistake for its own.
  if (!FProving) FFailedShape = modbus::ShapeOfRequest(modbus::View(Request));
  FOutOfStep = true;
}

void TModBusDriver::SetProofAreas(std::vector<modbus::TUsedArea> Areas) {
  const auto Both = LockBoth();
  FProofAreas = std::move(Areas);
}

std::vector<modbus::TUsedArea> TModBusDriver::UsedAreas() {
  std::vector<modbus::TUsedArea> Areas = FProofAreas;
  for (TModBusPLC& P : PModbusPLC)
    for (std::int32_t F : {1, 2, 3, 4}) {
      modbus::TUsedArea A{P.Station, F, {}};
      for (const TMemoryRec& R : MapOfFunction(P, F)->GetAddresses()) A.Addresses.push_back(R.Address);
      if (!A.Addresses.empty()) Areas.push_back(std::move(A));
    }
  return Areas;
}

std::optional<modbus::TProofRead> TModBusDriver::ProofBefore(const BYTES& Next) {
  return modbus::ChooseProof(UsedAreas(), FFailedShape, modbus::ShapeOfRequest(modbus::View(Next)));
}

bool TModBusDriver::ProvableWhateverFollows() {
  // Whatever the next request looks like, one of two proofs unlike each
  // other differs from it.
  const std::vector<modbus::TUsedArea> Areas = UsedAreas();
  const std::optional<modbus::TProofRead> One = modbus::ChooseProof(Areas, FFailedShape, {});
  return One && modbus::ChooseProof(Areas, FFailedShape, modbus::ShapeOfProof(*One)).has_value();
}

TProtocolIOResult TModBusDriver::FetchAnswer(TCommPortDriver* Port, const BYTES& Frame,
                                             std::int32_t AnswerLen) {
  FUnanswered = false;
  if (FOutOfStep) {
    if (const std::optional<modbus::TProofRead> Proof = ProofBefore(Frame)) {
      // The request goes out only on a line proven in step.
      FTimedOutAt.reset();
      const TProtocolIOResult Proven = ProveInStep(Port, *Proof);
      if (Proven != ioOk) return Proven;
    } else {
      // Nothing to prove it with: this request first waits, counting from
      // the time-out, until no answer can begin any more, draining what
      // comes meanwhile, and its answer counts only if the line then falls
      // quiet.
      if (FTimedOutAt) Port->DiscardUntilNoAnswer(*FTimedOutAt);
      FTimedOutAt.reset();
      FOutOfStep = false;
      FWaitedOut = true;
    }
  }
  TIOPacket& P = FPacket;
  return SendAndTakeAnswer(Port, Frame, AnswerLen, P);
}

TProtocolIOResult TModBusDriver::SendAndTakeAnswer(TCommPortDriver* Port, const BYTES& Frame,
                                                   std::int32_t AnswerLen, TIOPacket& P) {
  const std::uint32_t First = static_cast<std::uint32_t>(std::max(PFirstRequestLen, 0));
  // The port may then wait for the answer in one piece; an exception
  // answer, shorter, only ends a little later than it could.
  P.AnswerLength = static_cast<std::uint32_t>(std::max(AnswerLen, 0));
  const std::uint32_t ID =
      Port->IOCommandSync(iocWriteRead, static_cast<std::uint32_t>(Frame.Length()), Frame, First, PDriverID,
                          PInternalDelayBetweenCmds, &P, nullptr, nullptr);
  if (ID == 0 || P.ReadIOResult != iorOK) {
    // A port that is not open never carried the request: that is not the
    // controller's silence, and the caller must be able to tell.
    const bool NotOpen = ID == 0 ? !Port->GetActive() : P.ReadIOResult == iorNotReady;
    if (NotOpen) return ioDriverError;
    // The answer may still come, into the next request's window.
    LostStep(Frame);
    FUnanswered = true;
    FTimedOutAt = std::chrono::steady_clock::now();
    return ioEmptyPacket;
  }

  // The start must be this request's answer: its station, its function (or
  // that function's exception) and, for a normal answer, the length the
  // request implies. Anything else is the tail of another frame or noise,
  // which this request's answer may still follow.
  const std::optional<std::int32_t> Rest = RestOfAnswer(Frame, P.BufferToRead);
  if (!Rest) {
    LostStep(Frame);
    // Without a proof to come, the line is drained until no answer can
    // begin any more, or the next request would find this one's answer in
    // its place.
    if (!FProving && !ProvableWhateverFollows()) Port->DiscardUntilNoAnswer();
    return ioCommError;
  }
  // The rest goes after the first bytes, in the same buffer; a refused
  // command leaves the packet as it was.
  if (*Rest > 0) Port->ContinueRead(static_cast<std::uint32_t>(*Rest), PDriverID, P);
  // The rest of the answer, too, may come after the time-out.
  if (P.ReadIOResult == iorTimeOut) {
    LostStep(Frame);
    FTimedOutAt = std::chrono::steady_clock::now();
  }
  // Without a proof, a late answer to a failed exchange can arrive just
  // before this one's: then this one follows it, within the time an answer
  // takes to begin, and the first was not ours.
  if (FWaitedOut && P.ReadIOResult == iorOK) {
    FWaitedOut = false;
    if (Port->DiscardUntilNoAnswer() != 0) {
      LostStep(Frame);
      return ioCommError;
    }
  }
  return ioOk;
}

TProtocolIOResult TModBusDriver::ProveInStep(TCommPortDriver* Port, const modbus::TProofRead& Proof) {
  TTagRec Rec;
  BuildTagRec(Proof.Station, Proof.Function, Rec, Proof.Quantity, Proof.Address);
  TIOPacket& P = FProofPacket;
  std::int32_t AnswerLen = 0;
  EncodeRequestInto(Rec, TArrayOfDouble(), AnswerLen, P.BufferToWrite);
  const BYTES& Frame = P.BufferToWrite;
  FProving = true;
  const platform::TScopeGuard Proved([this] { FProving = false; });
  // Its exception answer proves the line as well, unless the request that
  // failed used the same function: its own exception would look alike.
  const bool ExceptionProves = Proof.Function != FFailedShape.Function;
  const std::uint32_t First = static_cast<std::uint32_t>(std::max(PFirstRequestLen, 0));
  TProtocolIOResult Result = SendAndTakeAnswer(Port, Frame, AnswerLen, P);
  // Each late answer or piece of noise costs one look; a line that never
  // stops talking cannot hold the request for ever.
  for (int Looks = 0; Looks < MaxProofLooks; ++Looks) {
    if (Result == ioEmptyPacket || Result == ioDriverError) return Result;
    if (Result == ioOk) {
      TArrayOfDouble Values;
      modbus::TAnswerEffect Effect;
      const TProtocolIOResult Decoded = modbus::DecodeAnswer(P, Values, Effect);
      const bool Exception = Decoded != ioOk && Decoded != ioCommError && Decoded != ioTimeOut &&
                             Decoded != ioDriverError && Decoded != ioEmptyPacket;
      if (Decoded == ioOk || (Exception && ExceptionProves)) {
        FOutOfStep = false;
        return ioOk;
      }
    }
    // Not the proof's answer: the rest of that frame goes, then the next
    // frame is looked at, with no new request.
    Port->DiscardUntilQuiet();
    P.Received = 0;
    const std::uint32_t ID = Port->ContinueRead(First, PDriverID, P);
    if (ID == 0) return Port->GetActive() ? ioCommError : ioDriverError;
    if (P.ReadIOResult != iorOK) {
      FUnanswered = true;
      FTimedOutAt = std::chrono::steady_clock::now();
      return ioEmptyPacket;
    }
    Result = ioCommError;
    if (const std::optional<std::int32_t> Rest = RestOfAnswer(Frame, P.BufferToRead)) {
      if (*Rest > 0) Port->ContinueRead(static_cast<std::uint32_t>(*Rest), PDriverID, P);
      if (P.ReadIOResult == iorOK) Result = ioOk;
    }
  }
  return ioCommError;
}
