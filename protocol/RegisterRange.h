#pragma once

#include <cstdint>

#include "platform/Object.h"
#include "protocol/ProtocolTypes.h"
#include "threads/ThreadUtils.h"

// One contiguous block of device memory that a driver fetches with a single
// request: the cached values (holes included), when they were last stored and
// how reads of the block went. The last store is kept twice: as the time stamp
// handed on with the values, and as a monotonic instant from which the age of
// the block, and so when it falls due, is measured.
class TRegisterRange : public TObject {
 public:
  // A block of AdrEnd - AdrStart + 1 zero values; counters 0, LastUpdate 0.
  // Raises when AdrEnd lies below AdrStart or past the last Integer address.
  TRegisterRange(std::uint32_t AdrStart, std::uint32_t AdrEnd);
  ~TRegisterRange() override;

  TRegisterRange(const TRegisterRange&) = delete;
  TRegisterRange& operator=(const TRegisterRange&) = delete;

  // LastUpdate = now.
  void Updated();
  // True once at least ScanTime ms have passed since the last store.
  bool NeedRefresh() const;

  std::int32_t GetAddressStart() const { return FStartAddress; }
  std::int32_t GetAddressEnd() const { return FEndAddress; }
  std::int32_t GetSize() const { return FEndAddress - FStartAddress + 1; }

  TDateTime GetLastUpdate() const { return FLastUpdate; }
  // The block's age is then the distance between Value and now.
  void SetLastUpdate(TDateTime Value);
  // Both stamps as they are, e.g. carried over from another block.
  platform::TMonoTime GetLastUpdateMonotonic() const { return FLastUpdateMono; }
  void SetLastUpdate(TDateTime Value, platform::TMonoTime Monotonic);

  std::uint32_t GetScanTime() const { return FMinScanTime; }
  void SetScanTime(std::uint32_t Value) { FMinScanTime = Value; }

  // Counters only grow: the writers keep the larger of old and new.
  std::uint32_t GetReadSuccess() const { return FReadOK; }
  void SetReadSuccess(std::uint32_t Value);
  std::uint32_t GetReadFaults() const { return FReadFault; }
  void SetReadFaults(std::uint32_t Value);

  // Whole milliseconds between the last store and now, on the monotonic
  // clock, as an absolute difference.
  std::int64_t GetMilisecondsFromLastUpdate() const;

  TArrayOfDouble FValues;
  TProtocolIOResult LastError = ioNone;

 protected:
  // Position Index of the block; raises "Out of bounds!" outside it.
  double GetValue(std::int32_t Index) const;
  void SetValue(std::int32_t Index, double Value);

 private:
  std::int32_t FStartAddress;
  std::int32_t FEndAddress;
  TDateTime FLastUpdate = 0;
  platform::TMonoTime FLastUpdateMono;
  std::uint32_t FMinScanTime = 0;
  std::uint32_t FReadOK = 0;
  std::uint32_t FReadFault = 0;
};
