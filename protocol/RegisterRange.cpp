/*
 * Keeps a cached register block's bounds, time stamps and read counters consistent. Both stamps
 * are set together, so the age that NeedRefresh compares with the scan time belongs to the time
 * stamp handed out.
 */
#include "protocol/RegisterRange.h"

#include <limits>

#include "platform/Exception.h"

TRegisterRange::TRegisterRange(std::uint32_t AdrStart, std::uint32_t AdrEnd) {
  // With AdrStart no larger than AdrEnd, checking AdrEnd against the signed maximum makes both
  // casts below fit.
  if (AdrEnd < AdrStart || AdrEnd > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
    throw Exception("Out of bounds!");
  FStartAddress = static_cast<std::int32_t>(AdrStart);
  FEndAddress = static_cast<std::int32_t>(AdrEnd);
  // Both ends are inclusive: 10 to 14 gives 4 + 1 = 5 values.
  FValues.assign(static_cast<std::size_t>(AdrEnd - AdrStart) + 1, 0.0);
  FLastUpdateMono = platform::MonotonicOf(FLastUpdate);
}

TRegisterRange::~TRegisterRange() = default;

void TRegisterRange::Updated() {
  FLastUpdate = CurrentDateTime();
  FLastUpdateMono = platform::MonotonicNow();
}

void TRegisterRange::SetLastUpdate(TDateTime Value) { SetLastUpdate(Value, platform::MonotonicOf(Value)); }

void TRegisterRange::SetLastUpdate(TDateTime Value, platform::TMonoTime Monotonic) {
  FLastUpdate = Value;
  FLastUpdateMono = Monotonic;
}

bool TRegisterRange::NeedRefresh() const {
  // At a scan time of 1000, an age of 999 is not due but 1000 is; a scan time of 0 is due on every
  // call.
  return GetMilisecondsFromLastUpdate() >= static_cast<std::int64_t>(FMinScanTime);
}

void TRegisterRange::SetReadSuccess(std::uint32_t Value) {
  if (Value > FReadOK) FReadOK = Value;
}

void TRegisterRange::SetReadFaults(std::uint32_t Value) {
  if (Value > FReadFault) FReadFault = Value;
}

std::int64_t TRegisterRange::GetMilisecondsFromLastUpdate() const {
  return platform::MillisecondsApart(platform::MonotonicNow(), FLastUpdateMono);
}

double TRegisterRange::GetValue(std::int32_t Index) const {
  // Checks the current size, since FValues is public and may be resized elsewhere.
  if (Index < 0 || static_cast<std::size_t>(Index) >= FValues.size()) throw Exception("Out of bounds!");
  return FValues[static_cast<std::size_t>(Index)];
}

void TRegisterRange::SetValue(std::int32_t Index, double Value) {
  if (Index < 0 || static_cast<std::size_t>(Index) >= FValues.size()) throw Exception("Out of bounds!");
  FValues[static_cast<std::size_t>(Index)] = Value;
}
