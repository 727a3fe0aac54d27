/*
 * Turns calls on a numeric tag into driver commands and the outcomes of those commands into its
 * raw value, counters and events. Outgoing numbers pass through EncodeTagValues to the driver;
 * results come back as protocol values to HandleCommandResult, which decodes them and keeps the
 * first number in PValueRaw. With no driver, or with AutoWrite off for a queued write, the write
 * methods call HandleCommandResult themselves, so a value is stored along one path in each case.
 */
#include "tags/PLCTagNumber.h"

#include <cmath>
#include <type_traits>

#include "platform/Exception.h"
#include "protocol/ProtocolDriver.h"
#include "tags/NumberText.h"

namespace {

// Two numbers differ; a NaN on either side counts as no difference.
bool Differs(double A, double B) { return !std::isnan(A) && !std::isnan(B) && A != B; }

}  // namespace

TPLCTagNumber::TPLCTagNumber(TComponent* AOwner) : TPLCNumberMappable(AOwner) {}

TPLCTagNumber::~TPLCTagNumber() {
  // Leave the driver before any part of this object goes: its threads look
  // at registered tags until RemoveTag has returned.
  Destroying();
  SetScaleProcessor(nullptr);
  DetachForDestroy();
  // The base destructor calls this again, and that second call returns at once.
  AnnounceDestroying();
}

std::int64_t TPLCTagNumber::MillisecondsToValueRefresh() {
  // A value that stays old (the line fails or is busy) is due again one
  // update interval after it was last handed over, not on every pass of the
  // driver's update thread: each hand-over counts on the tag as a read, and
  // the main thread would spin on them.
  const std::int64_t Refresh = TPLCTag::MillisecondsToValueRefresh();
  // A positive wait of 250 is returned as it is; 0 or -40 means the value is already due, so the
  // time to the next scan is used.
  return Refresh > 0 ? Refresh : MillisecondsToNextScan();
}

std::int64_t TPLCTagNumber::MillisecondsToNextScan() { return TPLCTag::MillisecondsToNextScan(); }

bool TPLCTagNumber::GetValidTag() { return TPLCTag::GetValidTag(); }

bool TPLCTagNumber::OwnsCallBack(const TTagCommandCallBack& CallBack) {
  // The tag knows its own callback by building the same pair of object and method again; the cast
  // selects the TPLCTag part, to which the method pointer belongs.
  return CallBack == TTagCommandCallBack(static_cast<TPLCTag*>(this), &TPLCTag::HandleCommandResult);
}

void TPLCTagNumber::SetValidTag(bool Value) { TPLCTag::SetValidTag(Value); }

void TPLCTagNumber::FillTagRec(TTagRec& tr, std::int32_t Count, std::int32_t OffSet) {
  TPLCTag::FillTagRec(tr, Count, OffSet);
}

void TPLCTagNumber::HandleCommandResult(const TArrayOfDouble& Values, TDateTime ValuesTimeStamp,
                                        TTagCommand TagCommand, TProtocolIOResult LastResult,
                                        std::int32_t OffSet) {
  if (IsDestroying()) return;
  // Taken before the base handler runs, so that a new time stamp set there or further down is
  // noticed by the last test.
  const TDateTime T0 = GetValueTimestamp();
  TPLCTag::HandleCommandResult(Values, ValuesTimeStamp, TagCommand, LastResult, OffSet);
  // A negative offset counts as 0; converted as it stands, -1 would become 4294967295.
  const TArrayOfDouble D = DecodeProtocolValues(Values, static_cast<std::uint32_t>(OffSet < 0 ? 0 : OffSet));
  // An empty decoding is a failure even when the driver reports ioOk. ioNullDriver is good enough
  // to store the value, but not to count a transfer.
  const bool Good = !D.empty() && (LastResult == ioOk || LastResult == ioNullDriver);
  bool Changed = false;
  switch (TagCommand) {
    case tcScanRead:
    case tcRead:
    case tcInternalUpdate:
      if (Good) {
        // Differs is false as soon as a NaN takes part, so the step from a number to NaN needs its
        // own test: 12.5 to NaN signals a change, NaN to NaN does not.
        Changed = Differs(D[0], PValueRaw) || (std::isnan(D[0]) && !std::isnan(PValueRaw));
        PValueRaw = D[0];
        SetValueTimeStamp(ValuesTimeStamp);
        // Internal updates and results without a driver store the value but neither count as a
        // read nor clear PModified.
        if (TagCommand != tcInternalUpdate && LastResult == ioOk) {
          PModified = false;
          AddReadOkCount(1);
        }
      } else if (TagCommand != tcInternalUpdate) {
        AddReadErrorCount(1);
      }
      break;
    case tcScanWrite:
    case tcWrite:
      if (Good) {
        if (LastResult == ioOk) {
          PModified = false;
          AddWriteOkCount(1);
        }
        Changed = Differs(D[0], PValueRaw);
        PValueRaw = D[0];
      } else {
        AddWriteErrorCount(1);
      }
      break;
  }
  // Stored before the two signals below, so their handlers find the result of this command. An
  // internal update leaves all four results alone.
  switch (TagCommand) {
    case tcScanRead:
      PLastASyncReadCmdResult = LastResult;
      break;
    case tcScanWrite:
      PLastASyncWriteCmdResult = LastResult;
      break;
    case tcRead:
      PLastSyncReadCmdResult = LastResult;
      break;
    case tcWrite:
      PLastSyncWriteCmdResult = LastResult;
      break;
    case tcInternalUpdate:
      break;
  }
  if (Changed) SignalValueChange();
  // Fires on a fresh time stamp even if the number is the same: reading 20 and then 20 again later
  // gives an update but no value change.
  if ((TagCommand == tcScanRead || TagCommand == tcRead) && LastResult == ioOk && T0 != GetValueTimestamp())
    SignalUpdate();
}

void TPLCTagNumber::ScanRead() {
  if (PProtocolDriver == nullptr || !PAutoRead) return;
  TTagRec Rec;
  FillTagRec(Rec, 0, 0);
  PProtocolDriver->ScanRead(Rec);
}

// The count parameter is ignored; the size of Values decides how much is written.
void TPLCTagNumber::ScanWrite(const TArrayOfDouble& Values, std::uint32_t, std::uint32_t Offset) {
  const TArrayOfDouble P = EncodeTagValues(Values, Offset);
  if (PProtocolDriver == nullptr) {
    // The tag takes the value, but ioNullDriver keeps the write counter and PModified as they are
    // in this handler.
    HandleCommandResult(P, CurrentDateTime(), tcScanWrite, ioNullDriver, static_cast<std::int32_t>(Offset));
    return;
  }
  if (PAutoWrite) {
    TTagRec Rec;
    FillTagRec(Rec, 0, 0);
    PProtocolDriver->ScanWrite(Rec, P);
    return;
  }
  // Nothing is sent: the tag takes the value as if the write had completed,
  // without counting a write that never happened.
  const std::uint32_t Before = PCommWriteOk;
  HandleCommandResult(P, CurrentDateTime(), tcScanWrite, ioOk, 0);
  // The counter does not rise if the tag is being destroyed or nothing could be decoded.
  // Subtracting regardless would then take away a real write, or wrap 0 to 4294967295.
  if (PCommWriteOk != Before) PCommWriteOk -= 1;
}

void TPLCTagNumber::Read() {
  // Unlike ScanRead, this does not look at PAutoRead.
  if (PProtocolDriver == nullptr) return;
  TTagRec Rec;
  FillTagRec(Rec, 0, 0);
  PProtocolDriver->Read(Rec);
}

void TPLCTagNumber::Write(const TArrayOfDouble& Values, std::uint32_t, std::uint32_t Offset) {
  const TArrayOfDouble P = EncodeTagValues(Values, Offset);
  if (PProtocolDriver == nullptr) {
    HandleCommandResult(P, CurrentDateTime(), tcWrite, ioNullDriver, static_cast<std::int32_t>(Offset));
    return;
  }
  TTagRec Rec;
  FillTagRec(Rec, 0, 0);
  PProtocolDriver->Write(Rec, P);
}

// ITagNumeric declares this pure, and a function of the same name from another base does not
// implement it, so the call is forwarded by hand.
double TPLCTagNumber::GetValue() const { return TPLCNumber::GetValue(); }

void TPLCTagNumber::SetValue(double Value) { TPLCNumber::SetValue(Value); }

double TPLCTagNumber::GetValueRaw() const { return PValueRaw; }

void TPLCTagNumber::SetValueRaw(double Value) {
  // Must come before the write: with AutoWrite off, the ioOk result arrives inside the ScanWrite
  // call and clears the flag, which would stay set if it were raised afterwards.
  PModified = true;
  const TArrayOfDouble One{Value};
  if (FSyncWrites)
    Write(One, 1, 0);
  else
    ScanWrite(One, 1, 0);
}

void TPLCTagNumber::Write(double Value) { Write(TArrayOfDouble{Value}, 1, 0); }

// Sends the number through the same encoding as a write, then decodes the driver's answer. If the
// driver leaves the words alone, a pttSmallInt tag over ptWord turns 2.7 into 2 and 40000 into
// -25536.
double TPLCTagNumber::HeldValue(double Value) {
  if (PProtocolDriver == nullptr) return Value;
  TTagRec Rec;
  FillTagRec(Rec, 0, 0);
  const TArrayOfDouble Held = PProtocolDriver->HeldValues(Rec, EncodeTagValues({Value}, 0));
  const TArrayOfDouble Back = DecodeProtocolValues(Held, 0);
  // Tag types without a conversion decode to nothing, and Value is then returned unchanged.
  return Back.empty() ? Value : Back[0];
}

std::string TPLCTagNumber::FormatValueText(const std::string& Prefix, const std::string& Suffix,
                                           const std::string& Format) const {
  // An empty format, or one of only spaces and tabs, selects the general number form.
  const bool Blank = Format.find_first_not_of(" \t") == std::string::npos;
  const double V = GetValue();
  return Prefix + (Blank ? tags::FormatGeneral(V) : tags::FormatFloat(Format, V)) + Suffix;
}

tags::TVariant TPLCTagNumber::ReadVariantValue() const { return tags::TVariant(GetValue()); }

namespace {

// The number a variant stands for, if it stands for one.
bool VariantNumber(const tags::TVariant& Value, double& Out) {
  return std::visit(
      [&Out](const auto& V) -> bool {
        using T = std::decay_t<decltype(V)>;
        if constexpr (std::is_same_v<T, bool>) {
          Out = V ? 1.0 : 0.0;
          return true;
        } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, double>) {
          // Integers beyond 2^53 are rounded to a double: 9007199254740993 becomes
          // 9007199254740992.
          Out = static_cast<double>(V);
          return true;
        } else if constexpr (std::is_same_v<T, std::string>) {
          return tags::ParseNumber(V, Out);
        } else {
          // Reached by the empty variant, and by any alternative added to TVariant without a
          // branch here.
          return false;
        }
      },
      Value);
}

}  // namespace

void TPLCTagNumber::WriteVariantValue(const tags::TVariant& Value) {
  double Number = 0;
  // Thrown before SetValue, so a refused value leaves the tag untouched. AcceptsVariantValue uses
  // the same test and therefore agrees with this method.
  if (!VariantNumber(Value, Number)) throw Exception("Invalid value!");
  SetValue(Number);
}

bool TPLCTagNumber::AcceptsVariantValue(const tags::TVariant& Value) const {
  double Number = 0;
  return VariantNumber(Value, Number);
}

TDateTime TPLCTagNumber::ReadValueTimestamp() const { return GetValueTimestamp(); }
