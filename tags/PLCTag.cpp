#include "tags/PLCTag.h"

#include <cmath>
#include <cstdlib>

#include "platform/Exception.h"
#include "platform/Guid.h"
#include "protocol/ProtocolDriver.h"
#include "protocol/ScanUpdate.h"
#include "tags/TagMananger.h"
#include "tags/WordSpan.h"

namespace {

// Whole milliseconds between two time stamps, each taken to the nearest
// millisecond first so that rounding noise of the day fraction does not count.
std::int64_t MillisecondsBetween(TDateTime A, TDateTime B) {
  // A TDateTime counts days, so 86400000 is the milliseconds in one day; 0.5 becomes 43200000. The
  // order of the two stamps does not matter.
  const std::int64_t MsA = std::llround(A * 86400000.0);
  const std::int64_t MsB = std::llround(B * 86400000.0);
  return std::llabs(MsA - MsB);
}

}  // namespace

TPLCTag::TPLCTag(TComponent* AOwner) : TTag(AOwner), FRawProtocolValues(1, 0.0) {
  PValueTimeStamp.store(CurrentDateTime(), std::memory_order_relaxed);
  FValueMono.store(platform::MonotonicNow(), std::memory_order_relaxed);
  // Never scanned: as long ago as the stamp 0 says.
  FLastScanMono.store(platform::MonotonicOf(PLastScanTimeStamp.load()), std::memory_order_relaxed);
  FTagManager = &TTagMananger::Global();
}

// Does nothing if a derived destructor has already detached the tag; otherwise this is the last
// chance to leave the driver and the manager.
TPLCTag::~TPLCTag() { DetachForDestroy(); }

void TPLCTag::DetachForDestroy() {
  if (FDetached) return;
  FDetached = true;
  try {
    // Queued outcomes for this tag must not reach it once it is gone, also
    // those held by a driver it has left since.
    TScanUpdate::CancelResultsEverywhere(static_cast<const void*>(this));
    RemoveDriver();
  } catch (...) {
    // Leaving a driver must not stop the tag from going away.
  }
  // Stands outside the try block so that the tag leaves the manager even when leaving the driver
  // threw.
  if (FTagManager != nullptr) FTagManager->RemoveTag(this);
}

// Pairs with Register around a change of settings. Both do nothing without a driver or automatic
// reading, so neither PAutoRead nor the driver may change between the two calls.
void TPLCTag::Unregister() {
  if (PProtocolDriver != nullptr && PAutoRead) PProtocolDriver->RemoveTag(this);
}

void TPLCTag::Register() {
  if (PProtocolDriver != nullptr && PAutoRead) PProtocolDriver->AddTag(this);
}

void TPLCTag::Loaded() {
  TTag::Loaded();
  // Stored settings are all in once this runs.
  EndReading();
  // The remembered driver is cleared before binding. ForgetDriver then drops its free notification
  // only if SetProtocolDriver did not make it the bound driver.
  TProtocolDriver* Stored = FProtocoloOnLoading;
  FProtocoloOnLoading = nullptr;
  SetProtocolDriver(Stored);
  ForgetDriver(Stored);
  if (PProtocolDriver != nullptr) {
    ResizeRawBuffer();
  } else {
    // With no driver to ask, the word size starts from the protocol's and a tag type with a size
    // of its own replaces it: pttWord gives 16, pttDefault keeps the protocol size.
    FCurrentWordSize.store(FProtocolWordSize.load());
    SetRawLength(WordSizeOfType(FTagType, FCurrentWordSize.load()));
  }
  FTagManager->AddTag(this);
}

void TPLCTag::RegenerateTagGUID() { PGUID = platform::CreateGUIDString(); }

void TPLCTag::SetTagGUID(const std::string& Value) {
  if (IsReading()) PGUID = Value;
}

void TPLCTag::RemoveDriver() {
  if (PProtocolDriver == nullptr) return;
  TProtocolDriver* Old = PProtocolDriver;
  // Also without AutoRead: a registration asked for when free may still be
  // due, and RemoveTag carries it out before it removes the tag.
  Old->RemoveTag(this);
  PProtocolDriver = nullptr;
  ForgetDriver(Old);
}

// The bound driver and the one remembered during loading may be the same object, so the
// notification goes only when neither field points to it.
void TPLCTag::ForgetDriver(TProtocolDriver* Driver) {
  if (Driver != nullptr && Driver != PProtocolDriver && Driver != FProtocoloOnLoading)
    RemoveFreeNotification(Driver);
}

void TPLCTag::Notification(TComponent* AComponent, TOperation Operation) {
  // A driver that goes away while this tag is still bound (it only unbinds
  // the tags it scans) must not leave a dangling reference behind.
  if (Operation == opRemove && AComponent != nullptr) {
    // Both fields are checked separately, since the departing driver may be in either or in both.
    if (PProtocolDriver != nullptr && AComponent == static_cast<TComponent*>(PProtocolDriver))
      PProtocolDriver = nullptr;
    if (FProtocoloOnLoading != nullptr && AComponent == static_cast<TComponent*>(FProtocoloOnLoading))
      FProtocoloOnLoading = nullptr;
  }
  TTag::Notification(AComponent, Operation);
}

void TPLCTag::FillTagRec(TTagRec& tr, std::int32_t Count, std::int32_t OffSet) {
  const tags::TWordSpan Words = tags::WordsOfValues(FCurrentWordSize.load(std::memory_order_relaxed),
                                                    FProtocolWordSize.load(std::memory_order_relaxed), OffSet,
                                                    Count == 0 ? PSize : Count);
  tr.Rack = static_cast<std::int32_t>(PRack);
  tr.Slot = static_cast<std::int32_t>(PSlot);
  tr.Station = static_cast<std::int32_t>(PStation);
  tr.File_DB = static_cast<std::int32_t>(PFile_DB);
  tr.Address = static_cast<std::int32_t>(PAddress);
  tr.SubElement = static_cast<std::int32_t>(PSubElement);
  tr.Size = static_cast<std::int32_t>(Words.Count);
  tr.OffSet = static_cast<std::int32_t>(Words.First);
  tr.RealOffset = OffSet;
  tr.Path = PPath;
  tr.ReadFunction = static_cast<std::int32_t>(PReadFunction);
  tr.WriteFunction = static_cast<std::int32_t>(PWriteFunction);
  tr.Retries = static_cast<std::int32_t>(PRetries.load());
  tr.UpdateTime = PUpdateTime.load();
  tr.CallBack = TTagCommandCallBack(this, &TPLCTag::HandleCommandResult);
}

bool TPLCTag::OwnsCallBack(const TTagCommandCallBack& CallBack) { return CallBack.IsBoundTo(this); }

std::int64_t TPLCTag::MillisecondsToValueRefresh() {
  return PUpdateTime.load() -
         platform::MillisecondsApart(platform::MonotonicNow(), FValueMono.load(std::memory_order_relaxed));
}

std::int64_t TPLCTag::MillisecondsToNextScan() {
  return PUpdateTime.load() -
         platform::MillisecondsApart(platform::MonotonicNow(), FLastScanMono.load(std::memory_order_relaxed));
}

void TPLCTag::SetValueTimeStamp(TDateTime Value) {
  // The same stamp again (a reprocessed value, a block not read since) keeps
  // its place: the wall clock may have been set in between.
  if (Value == PValueTimeStamp.load(std::memory_order_relaxed)) return;
  FValueMono.store(platform::MonotonicOf(Value), std::memory_order_relaxed);
  PValueTimeStamp.store(Value, std::memory_order_relaxed);
}

// Restarts the interval that MillisecondsToNextScan measures; the value's own time stamp is not
// touched.
void TPLCTag::MarkScanned() {
  PLastScanTimeStamp.store(CurrentDateTime(), std::memory_order_relaxed);
  FLastScanMono.store(platform::MonotonicNow(), std::memory_order_relaxed);
}

bool TPLCTag::GetValidTag() { return PValidTag.load(); }

void TPLCTag::SetValidTag(bool Value) { PValidTag.store(Value); }

std::uint8_t TPLCTag::WordSizeOfType(TTagType Type, std::uint8_t Keep) {
  switch (Type) {
    case pttShortInt:
    case pttByte:
      return 8;
    case pttSmallInt:
    case pttWord:
      return 16;
    case pttLongInt:
    case pttDWord:
    case pttFloat:
      return 32;
    case pttDouble:
      return 64;
    case pttDefault:
    case pttInt64:
    case pttQWord:
      break;
  }
  return Keep;
}

// Sizes the buffer to the protocol words that PSize tag values occupy. Words that still fit keep
// their contents and added ones start at 0, so a later reprocess works on what was already read.
void TPLCTag::SetRawLength(std::uint8_t CurrentWordSize) {
  FCurrentWordSize.store(CurrentWordSize);
  const std::int64_t N = tags::WordsOfValues(CurrentWordSize, FProtocolWordSize.load(), 0, PSize).Count;
  if (N != static_cast<std::int64_t>(FRawProtocolValues.size()))
    FRawProtocolValues.resize(static_cast<std::size_t>(N), 0.0);
}

void TPLCTag::ResizeRawBuffer() {
  if (PProtocolDriver == nullptr) return;
  // A default-typed tag follows the protocol word size; other types pass their current size, which
  // WordSizeOfType replaces when the type has its own.
  const std::uint8_t Keep = FTagType == pttDefault ? FProtocolWordSize.load() : FCurrentWordSize.load();
  SetRawLength(WordSizeOfType(FTagType, Keep));
}

// Asks the driver for the word size and then refits the buffer. Without a driver the word size
// falls back to 1 and the buffer keeps its length.
void TPLCTag::RefreshProtocolSize() {
  if (PProtocolDriver == nullptr) {
    FProtocolWordSize.store(1);
    return;
  }
  // The driver gets a local copy of the type, and whatever it holds after the call is stored.
  TProtocolTagType Type = FProtocolTagType;
  FProtocolWordSize.store(PProtocolDriver->SizeOfTag(this, false, Type));
  FProtocolTagType = Type;
  if (FTagType == pttDefault) FCurrentWordSize.store(FProtocolWordSize.load());
  ResizeRawBuffer();
}

void TPLCTag::ReprocessRawValues() {
  // The copy is needed because HandleCommandResult takes its values by reference and writes into
  // FRawProtocolValues itself. Passing tcInternalUpdate with the unchanged stamp keeps this out of
  // the read intervals and the scan time.
  const TArrayOfDouble Raw = FRawProtocolValues;
  HandleCommandResult(Raw, GetValueTimestamp(), tcInternalUpdate, ioOk, 0);
}

// The buffer holds words as they came from the protocol, so changing a swap option needs only
// another decoding, not a new read. The same goes for the two setters below.
void TPLCTag::SetSwapDWords(bool Value) {
  if (Value == FSwapDWords) return;
  FSwapDWords = Value;
  ReprocessRawValues();
}

void TPLCTag::SetSwapWords(bool Value) {
  if (Value == FSwapWords) return;
  FSwapWords = Value;
  ReprocessRawValues();
}

void TPLCTag::SetSwapBytes(bool Value) {
  if (Value == FSwapBytes) return;
  FSwapBytes = Value;
  ReprocessRawValues();
}

void TPLCTag::SetAutoRead(bool Value) { ChangeAutoRead(Value, false); }

void TPLCTag::SetAutoReadWhenFree(bool Value) { ChangeAutoRead(Value, true); }

void TPLCTag::ChangeAutoRead(bool Value, bool WhenFree) {
  if (Value == PAutoRead) return;
  PAutoRead = Value;
  if (PProtocolDriver == nullptr) return;
  if (Value) {
    MarkScanned();
    WhenFree ? PProtocolDriver->AddTagWhenFree(this) : PProtocolDriver->AddTag(this);
  } else {
    WhenFree ? PProtocolDriver->RemoveTagWhenFree(this) : PProtocolDriver->RemoveTag(this);
  }
}

void TPLCTag::SetAutoWrite(bool Value) { PAutoWrite = Value; }

// Rack, slot, station and file/DB: the tag rejoins its driver at the new
// address before its protocol word size is looked up again.
template <class T>
void TPLCTag::ApplyDeviceAddress(T& Field, const T& Value) {
  if (Value == Field) return;
  // Leaves while Field still holds the old address, so a driver that files tags by address can
  // find the entry to remove.
  Unregister();
  Field = Value;
  Register();
  if (!IsLoading() && !IsReading()) RefreshProtocolSize();
}

// Address, sub-element, functions and long address decide the protocol word
// size, so it is looked up again before the tag rejoins its driver.
template <class T>
void TPLCTag::ApplyMemoryAddress(T& Field, const T& Value) {
  if (Value == Field) return;
  Unregister();
  Field = Value;
  // Done between leaving and rejoining, so the driver receives the tag with its new word size and
  // buffer. Skipped during loading, when Loaded binds the driver and that looks the size up.
  if (!IsLoading() && !IsReading()) RefreshProtocolSize();
  Register();
}

void TPLCTag::SetPLCRack(std::uint32_t Value) { ApplyDeviceAddress(PRack, Value); }
void TPLCTag::SetPLCSlot(std::uint32_t Value) { ApplyDeviceAddress(PSlot, Value); }
void TPLCTag::SetPLCStation(std::uint32_t Value) { ApplyDeviceAddress(PStation, Value); }
void TPLCTag::SetMemFile_DB(std::uint32_t Value) { ApplyDeviceAddress(PFile_DB, Value); }
void TPLCTag::SetMemAddress(std::uint32_t Value) { ApplyMemoryAddress(PAddress, Value); }
void TPLCTag::SetMemSubElement(std::uint32_t Value) { ApplyMemoryAddress(PSubElement, Value); }
void TPLCTag::SetMemReadFunction(std::uint32_t Value) { ApplyMemoryAddress(PReadFunction, Value); }
void TPLCTag::SetMemWriteFunction(std::uint32_t Value) { ApplyMemoryAddress(PWriteFunction, Value); }
void TPLCTag::SetLongAddress(const std::string& Value) { ApplyMemoryAddress(PPath, Value); }

void TPLCTag::SetUpdateTime(TRefreshTime Value) {
  if (Value < 1) throw Exception("Out of bounds!");
  if (Value == PUpdateTime) return;
  // Rejoining lets the driver take the tag in again with the new interval; the time of the last
  // scan is kept.
  Unregister();
  PUpdateTime = Value;
  Register();
}

void TPLCTag::SetProtocolDriver(TProtocolDriver* Value) {
  // Stored settings arrive in no assured order, so the driver is only remembered here. It gets a
  // free notification at once, because it could go away before Loaded binds it.
  if (IsLoading() || IsReading()) {
    TProtocolDriver* Old = FProtocoloOnLoading;
    FProtocoloOnLoading = Value;
    if (Value != nullptr) FreeNotification(Value);
    ForgetDriver(Old);
    return;
  }
  if (Value == PProtocolDriver) return;
  if (PProtocolDriver != nullptr) RemoveDriver();
  if (Value == nullptr) return;
  PProtocolDriver = Value;
  FreeNotification(Value);
  // Needs PProtocolDriver set, as it asks that driver for the size, and must precede AddTag so
  // that the first scan finds the buffer fitted.
  RefreshProtocolSize();
  if (PAutoRead) Value->AddTag(this);
}

void TPLCTag::SetTagType(TTagType Value) {
  if (Value == FTagType) return;
  Unregister();
  FTagType = Value;
  if (!IsLoading() && !IsReading()) {
    // Resizing comes first: reprocessing copies the buffer and decodes it with the word size of
    // the new type.
    ResizeRawBuffer();
    ReprocessRawValues();
  }
  Register();
}

void TPLCTag::HandleCommandResult(const TArrayOfDouble& Values, TDateTime ValuesTimeStamp,
                                  TTagCommand TagCommand, TProtocolIOResult LastResult, std::int32_t OffSet) {
  // The previous stamp is read here and not replaced, so an override that stores the new stamp
  // must call this method first; otherwise both stamps match and no interval is counted. The first
  // good result is left out, as there is no earlier reading to measure from.
  const TDateTime Current = GetValueTimestamp();
  if (!FFirtsRead && TagCommand == tcScanRead && LastResult == ioOk && ValuesTimeStamp != Current) {
    FTotalTime += MillisecondsBetween(Current, ValuesTimeStamp);
    FReadCount += 1;
  }
  // Failed scans count too, so a tag whose device does not answer waits a full update time before
  // it is due again.
  if (TagCommand == tcScanRead) MarkScanned();
  if (LastResult == ioOk) FFirtsRead = false;
  // ioNullDriver passes as well, so values given to a tag without a driver still reach the buffer.
  // Other failures leave the stored words as they were.
  if (LastResult != ioOk && LastResult != ioNullDriver) return;
  const std::int64_t First = tags::WordsOfValues(FCurrentWordSize.load(std::memory_order_relaxed),
                                                 FProtocolWordSize.load(std::memory_order_relaxed), OffSet, 0)
                                 .First;
  const std::int64_t Length = static_cast<std::int64_t>(FRawProtocolValues.size());
  for (std::size_t K = 0; K < Values.size(); ++K) {
    const std::int64_t I = First + static_cast<std::int64_t>(K);
    // Words outside the buffer are dropped. With First 2, Length 4 and three values, the first two
    // land in words 2 and 3 and the third ends the loop.
    if (I < 0) continue;
    if (I >= Length) break;
    FRawProtocolValues[static_cast<std::size_t>(I)] = Values[K];
  }
}

void TPLCTag::ScanRead() {}

double TPLCTag::GetAvgUpdateRate() const {
  // Also avoids dividing by zero. Scans stamped at 0, 1000 and 2100 ms give two intervals, 1000
  // and 1100, and a mean of 1050.
  if (FReadCount == 0) return -1.0;
  return static_cast<double>(FTotalTime) / static_cast<double>(FReadCount);
}
