/*
 * Converts between the raw value in device terms and the engineering value, and guards writes with
 * limits. SetValue checks the limits, scales back and hands over to SetValueRaw; GetValue runs the
 * other way. The scale processor is only referenced, so its removal notification must clear the
 * link.
 */
#include "tags/PLCNumber.h"

#include "platform/Exception.h"

TPLCNumber::TPLCNumber(TComponent* AOwner) : TPLCTag(AOwner) {}

TPLCNumber::~TPLCNumber() {
  SetScaleProcessor(nullptr);
  DetachForDestroy();
  // Undelivered values are ours to free, so drop them while we still exist.
  AnnounceDestroying();
}

double TPLCNumber::GetValue() const {
  if (PScaleProcessor != nullptr)
    return PScaleProcessor->SetInGetOut(const_cast<TPLCNumber*>(this), GetValueRaw());
  return GetValueRaw();
}

void TPLCNumber::SetValue(double Value) {
  // Limits apply to the engineering value, before scaling, and are inclusive: with both enabled at
  // 0 and 100, 100 passes and 100.5 raises. The signal must precede the throw, which ends the
  // call.
  if ((FEnableMin && !(Value >= FMinLimit)) || (FEnableMax && Value > FMaxLimit)) {
    SignalWriteFailure();
    throw Exception("Out of bounds!");
  }
  SetValueRaw(PScaleProcessor != nullptr ? PScaleProcessor->SetOutGetIn(this, Value) : Value);
}

void TPLCNumber::Write() { Write(TArrayOfDouble{PValueRaw}, 1, 0); }

void TPLCNumber::ScanWrite() { ScanWrite(TArrayOfDouble{PValueRaw}, 1, 0); }

void TPLCNumber::SetScaleProcessor(TScaleProcessor* Value) {
  if (Value == PScaleProcessor) return;
  if (PScaleProcessor != nullptr) RemoveFreeNotification(PScaleProcessor);
  PScaleProcessor = Value;
  if (Value != nullptr) FreeNotification(Value);
}

void TPLCNumber::SetMinValue(double Value) {
  // Skipped while settings load, because a stored minimum of 10 may arrive while FMaxLimit is
  // still 0.
  if (!IsLoading() && !IsReading() && !(Value < FMaxLimit))
    throw Exception("The minimum value must be less than maximum!");
  FMinLimit = Value;
}

void TPLCNumber::SetMaxValue(double Value) {
  if (!IsLoading() && !IsReading() && !(Value > FMinLimit))
    throw Exception("The maximum value must be greater than minimum!");
  FMaxLimit = Value;
}

void TPLCNumber::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == opRemove && AComponent != nullptr && AComponent == PScaleProcessor)
    PScaleProcessor = nullptr;
  TPLCTag::Notification(AComponent, Operation);
}

void TPLCNumber::DeliverAsyncValue(void* Captured) {
  if (Captured != nullptr && POnAsyncValueChange)
    POnAsyncValueChange(this, *static_cast<const TArrayOfDouble*>(Captured));
}

// The heap copy is released by ReleaseAsyncValue, not by delivery; both must use the same type.
void* TPLCNumber::CaptureAsyncValue() { return new TArrayOfDouble{GetValue()}; }

void TPLCNumber::ReleaseAsyncValue(void* Captured) { delete static_cast<TArrayOfDouble*>(Captured); }
