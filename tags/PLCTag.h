#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "protocol/ProtocolTypes.h"
#include "tags/Tag.h"
#include "tags/TagInterfaces.h"
#include "tags/TagTypes.h"

class TProtocolDriver;
class TTagMananger;

// A tag with an address in a device, bound to a protocol driver. Keeps the
// address, the registration with the driver, the tag's value as protocol
// words and the statistics that results update. Reading and writing belong
// to the concrete tag.
class TPLCTag : public TTag, public IManagedTagInterface {
 public:
  explicit TPLCTag(TComponent* AOwner);
  ~TPLCTag() override;

  void Loaded() override;
  void RegenerateTagGUID() override;

  // Unregisters from the bound driver (when reading automatically) and unbinds.
  void RemoveDriver();

  // Builds the request record; Count and OffSet in tag values (0 and 0: the
  // whole tag).
  void FillTagRec(TTagRec& tr, std::int32_t Count, std::int32_t OffSet);

  virtual bool OwnsCallBack(const TTagCommandCallBack& CallBack);
  // UpdateTime minus the milliseconds since the value's time stamp, or since
  // the last scan result; measured on the monotonic clock.
  virtual std::int64_t MillisecondsToValueRefresh();
  virtual std::int64_t MillisecondsToNextScan();
  virtual bool GetValidTag();
  virtual void SetValidTag(bool Value);
  // Protocol words (starting with the word that holds tag value Offset) to
  // tag values.
  virtual TArrayOfDouble DecodeProtocolValues(const TArrayOfDouble& Values, std::uint32_t Offset);
  // Tag values placed at tag value Offset to the protocol words to send; the
  // parts of those words that the values do not cover come from the raw buffer.
  virtual TArrayOfDouble EncodeTagValues(const TArrayOfDouble& Values, std::uint32_t Offset);
  virtual void ResizeRawBuffer();
  // Decodes the stored protocol words again.
  virtual void ReprocessRawValues();
  virtual void SetSwapDWords(bool Value);
  virtual void SetSwapWords(bool Value);
  virtual void SetSwapBytes(bool Value);
  virtual void SetAutoRead(bool Value);
  // The same without waiting for the exchange in flight: the driver takes
  // the tag in or lets it go as soon as the line is free. For the windows,
  // which must not stall on a silent line.
  void SetAutoReadWhenFree(bool Value);
  virtual void SetAutoWrite(bool Value);
  virtual void SetMemAddress(std::uint32_t Value);
  virtual void SetMemFile_DB(std::uint32_t Value);
  virtual void SetMemReadFunction(std::uint32_t Value);
  virtual void SetMemWriteFunction(std::uint32_t Value);
  virtual void SetMemSubElement(std::uint32_t Value);
  virtual void SetLongAddress(const std::string& Value);
  virtual void SetPLCStation(std::uint32_t Value);
  virtual void SetPLCRack(std::uint32_t Value);
  virtual void SetPLCSlot(std::uint32_t Value);
  // Raises "Out of bounds!" below 1 ms.
  virtual void SetUpdateTime(TRefreshTime Value);
  virtual void SetProtocolDriver(TProtocolDriver* Value);
  virtual void SetTagType(TTagType Value);
  // The tag's result callback: every outcome of a request comes back here.
  virtual void HandleCommandResult(const TArrayOfDouble& Values, TDateTime ValuesTimeStamp,
                                   TTagCommand TagCommand, TProtocolIOResult LastResult, std::int32_t OffSet);
  virtual void ScanRead();
  virtual void ScanWrite(const TArrayOfDouble& Values, std::uint32_t Count, std::uint32_t Offset) = 0;
  virtual void Read() = 0;
  virtual void Write(const TArrayOfDouble& Values, std::uint32_t Count, std::uint32_t Offset) = 0;

  bool GetAutoRead() const { return PAutoRead; }
  bool GetAutoWrite() const { return PAutoWrite; }
  std::uint32_t GetPLCRack() const { return PRack; }
  std::uint32_t GetPLCSlot() const { return PSlot; }
  std::uint32_t GetPLCStation() const { return PStation; }
  std::uint32_t GetMemFile_DB() const { return PFile_DB; }
  std::uint32_t GetMemAddress() const { return PAddress; }
  std::uint32_t GetMemSubElement() const { return PSubElement; }
  std::uint32_t GetMemReadFunction() const { return PReadFunction; }
  std::uint32_t GetMemWriteFunction() const { return PWriteFunction; }
  const std::string& GetLongAddress() const { return PPath; }
  TRefreshTime GetUpdateTime() const { return PUpdateTime.load(); }
  TRefreshTime GetRefreshTime() const { return PUpdateTime.load(); }
  void SetRefreshTime(TRefreshTime Value) { SetUpdateTime(Value); }
  std::uint32_t GetRetries() const { return PRetries.load(); }
  void SetRetries(std::uint32_t Value) { PRetries.store(Value); }
  TProtocolDriver* GetProtocolDriver() const { return PProtocolDriver; }
  TTagType GetTagType() const { return FTagType; }
  bool GetSwapBytes() const { return FSwapBytes; }
  bool GetSwapWords() const { return FSwapWords; }
  bool GetSwapDWords() const { return FSwapDWords; }
  bool GetSyncWrites() const { return FSyncWrites; }
  void SetSyncWrites(bool Value) { FSyncWrites = Value; }
  const std::string& GetTagGUID() const { return PGUID; }
  // Taken only while stored settings are being read.
  void SetTagGUID(const std::string& Value);
  std::uint32_t GetCommReadErrors() const { return PCommReadErrors; }
  std::uint32_t GetCommReadsOK() const { return PCommReadOK; }
  std::uint32_t GetCommWriteErrors() const { return PCommWriteErrors; }
  std::uint32_t GetCommWritesOk() const { return PCommWriteOk; }
  TDateTime GetValueTimestamp() const { return PValueTimeStamp.load(std::memory_order_relaxed); }
  std::int32_t GetTagSizeOnProtocol() const { return static_cast<std::int32_t>(FRawProtocolValues.size()); }
  // Mean milliseconds between scanned values; -1 before the first interval.
  double GetAvgUpdateRate() const;
  TProtocolIOResult GetLastSyncReadStatus() const { return PLastSyncReadCmdResult; }
  TProtocolIOResult GetLastSyncWriteStatus() const { return PLastSyncWriteCmdResult; }
  TProtocolIOResult GetLastASyncReadStatus() const { return PLastASyncReadCmdResult; }
  TProtocolIOResult GetLastASyncWriteStatus() const { return PLastASyncWriteCmdResult; }
  TProtocolTagType GetProtocolTagType() const { return FProtocolTagType; }
  std::uint8_t GetProtocolWordSize() const { return FProtocolWordSize.load(std::memory_order_relaxed); }
  std::uint8_t GetCurrentWordSize() const { return FCurrentWordSize.load(std::memory_order_relaxed); }
  const TArrayOfDouble& GetRawProtocolValues() const { return FRawProtocolValues; }

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;
  void RefreshProtocolSize();
  // Leaves the driver and the tag manager. Runs once; the most derived
  // destructor calls it first so that no driver thread sees a half-destroyed tag.
  void DetachForDestroy();
  // The word size that a tag type gives, or Keep for the types without one.
  static std::uint8_t WordSizeOfType(TTagType Type, std::uint8_t Keep);
  void SetRawLength(std::uint8_t CurrentWordSize);
  // ValueTimestamp = Value; a changed stamp is placed on the monotonic clock
  // now, so that a later change of the wall clock does not move it.
  void SetValueTimeStamp(TDateTime Value);

  TArrayOfDouble FRawProtocolValues;
  std::int64_t FTotalTime = 0;
  std::int64_t FReadCount = 0;
  bool FFirtsRead = true;
  TProtocolDriver* FProtocoloOnLoading = nullptr;
  // Read by the driver's threads, written on the main thread.
  std::atomic<bool> PValidTag{false};
  bool PModified = false;
  TTagMananger* FTagManager = nullptr;
  bool FSyncWrites = false;
  TProtocolDriver* PProtocolDriver = nullptr;
  std::atomic<TDateTime> PLastScanTimeStamp{0};
  std::atomic<TDateTime> PValueTimeStamp{0};
  // The same two instants on the monotonic clock: what the refresh and scan
  // times are measured from.
  std::atomic<platform::TMonoTime> FLastScanMono{};
  std::atomic<platform::TMonoTime> FValueMono{};
  TProtocolIOResult PLastSyncReadCmdResult = ioNone;
  TProtocolIOResult PLastSyncWriteCmdResult = ioNone;
  TProtocolIOResult PLastASyncReadCmdResult = ioNone;
  TProtocolIOResult PLastASyncWriteCmdResult = ioNone;
  TProtocolTagType FProtocolTagType = ptBit;
  TTagType FTagType = pttDefault;
  bool FSwapDWords = false;
  bool FSwapWords = false;
  bool FSwapBytes = false;
  std::atomic<std::uint8_t> FProtocolWordSize{1};
  std::atomic<std::uint8_t> FCurrentWordSize{1};

 private:
  void ChangeAutoRead(bool Value, bool WhenFree);
  void Unregister();
  void Register();
  // Address setters: leave the driver, store, rejoin (and re-size).
  template <class T>
  void ApplyDeviceAddress(T& Field, const T& Value);
  template <class T>
  void ApplyMemoryAddress(T& Field, const T& Value);
  // Drops the free notification of a driver that this tag no longer refers to.
  void ForgetDriver(TProtocolDriver* Driver);
  void MarkScanned();
  bool FDetached = false;
};
