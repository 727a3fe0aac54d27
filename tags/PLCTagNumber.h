#pragma once

#include <string>

#include "tags/PLCNumberMappable.h"
#include "tags/TagInterfaces.h"

// The numeric tag the program uses for every device value: synchronous Read
// and Write, queued ScanRead and ScanWrite, and the result callback through
// which every outcome becomes the tag's value, counters, status and events.
class TPLCTagNumber : public TPLCNumberMappable, public ITagNumeric, public IScanableTagInterface {
 public:
  explicit TPLCTagNumber(TComponent* AOwner);
  ~TPLCTagNumber() override;

  using TPLCNumber::ScanWrite;
  using TPLCNumber::Write;

  // IScanableTagInterface, served by the PLC tag; a stale value is due
  // once per update interval.
  std::int64_t MillisecondsToValueRefresh() override;
  std::int64_t MillisecondsToNextScan() override;
  bool GetValidTag() override;
  bool OwnsCallBack(const TTagCommandCallBack& CallBack) override;
  void SetValidTag(bool Value) override;
  void FillTagRec(TTagRec& tr, std::int32_t Count, std::int32_t OffSet) override;

  void HandleCommandResult(const TArrayOfDouble& Values, TDateTime ValuesTimeStamp, TTagCommand TagCommand,
                           TProtocolIOResult LastResult, std::int32_t OffSet) override;
  void ScanRead() override;
  void ScanWrite(const TArrayOfDouble& Values, std::uint32_t Count, std::uint32_t Offset) override;
  void Read() override;
  void Write(const TArrayOfDouble& Values, std::uint32_t Count, std::uint32_t Offset) override;

  // ITagNumeric.
  double GetValue() const override;
  void SetValue(double Value) override;
  double GetValueRaw() const override;
  void SetValueRaw(double Value) override;
  // Synchronous write of Value, whatever SyncWrites and AutoWrite say.
  void Write(double Value);
  // What the device will hold once Write(Value) has gone through: the tag's
  // type and the driver's word decide (without a driver, Value itself).
  double HeldValue(double Value);

  // ITagInterface.
  std::string FormatValueText(const std::string& Prefix, const std::string& Suffix,
                              const std::string& Format) const override;
  tags::TVariant ReadVariantValue() const override;
  // Raises "Invalid value!" for what is not a number, a number text or a Boolean.
  void WriteVariantValue(const tags::TVariant& Value) override;
  bool AcceptsVariantValue(const tags::TVariant& Value) const override;
  TDateTime ReadValueTimestamp() const override;
};
