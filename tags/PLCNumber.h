#pragma once

#include "tags/PLCTag.h"
#include "tags/ScaleProcessor.h"

// A PLC tag that holds one number: the raw value in device terms, optional
// limits on the engineering value, and an optional scale processor between
// the two.
class TPLCNumber : public TPLCTag {
 public:
  explicit TPLCNumber(TComponent* AOwner);
  ~TPLCNumber() override;

  using TPLCTag::ScanWrite;
  using TPLCTag::Write;

  // The engineering value: the raw value through the scale processor.
  virtual double GetValue() const;
  virtual double GetValueRaw() const = 0;
  // Checks the limits ("Out of bounds!", after the write-failure signal),
  // scales and hands the raw value over for writing.
  virtual void SetValue(double Value);
  virtual void SetValueRaw(double Value) = 0;
  // Sends the current raw value.
  virtual void Write();
  virtual void ScanWrite();

  TScaleProcessor* GetScaleProcessor() const { return PScaleProcessor; }
  void SetScaleProcessor(TScaleProcessor* Value);
  // Clears the link and leaves the removal notification as it is.
  void RemoveScaleProcessor() { PScaleProcessor = nullptr; }

  bool GetEnableMinValue() const { return FEnableMin; }
  void SetEnableMinValue(bool Value) { FEnableMin = Value; }
  bool GetEnableMaxValue() const { return FEnableMax; }
  void SetEnableMaxValue(bool Value) { FEnableMax = Value; }
  double GetMinValue() const { return FMinLimit; }
  // "The minimum value must be less than maximum!" unless below MaxValue.
  void SetMinValue(double Value);
  double GetMaxValue() const { return FMaxLimit; }
  // "The maximum value must be greater than minimum!" unless above MinValue.
  void SetMaxValue(double Value);

  TNotifyEvent GetOnValueChangeFirst() const { return POnValueChangeFirst; }
  void SetOnValueChangeFirst(TNotifyEvent Value) { POnValueChangeFirst = Value; }
  TNotifyEvent GetOnValueChangeLast() const { return POnValueChangeLast; }
  void SetOnValueChangeLast(TNotifyEvent Value) { POnValueChangeLast = Value; }
  TNotifyEvent GetOnValueChange() const { return POnValueChangeLast; }
  void SetOnValueChange(TNotifyEvent Value) { POnValueChangeLast = Value; }
  TASyncValueChangeNotify GetOnAsyncValueChange() const { return POnAsyncValueChange; }
  void SetOnAsyncValueChange(TASyncValueChangeNotify Value) { POnAsyncValueChange = Value; }

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;
  void DeliverAsyncValue(void* Captured) override;
  void* CaptureAsyncValue() override;
  void ReleaseAsyncValue(void* Captured) override;

  bool FEnableMin = false;
  bool FEnableMax = false;
  double FMinLimit = 0;
  double FMaxLimit = 0;
  TScaleProcessor* PScaleProcessor = nullptr;
  double PValueRaw = 0;
};
