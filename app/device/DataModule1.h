#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/device/DevicePort.h"
#include "app/model/KnownValues.h"
#include "app/model/MotionModel.h"
// The port, and its I/O log for the traffic window.
#include "commport/IOLog.h"
#include "commport/IOLogSink.h"
#include "modbus/ModBusRTUDriver.h"
#include "platform/Component.h"

class IHMITagInterface;
class TPLCTagNumber;

// The live stack built from the device map: one port driver, the
// Modbus RTU driver on it and one numeric tag per device value. Every window
// reaches the controller through the one instance that DataModule1() returns,
// and the port and the driver only through this header.
class TDataModule1 : public TComponent {
 public:
  explicit TDataModule1(TComponent* AOwner = nullptr);
  ~TDataModule1() override;

  TDevicePortDriver* SerialPortDriver1 = nullptr;
  TModBusRTUDriver* ModBusRTUDriver1 = nullptr;

  TPLCTagNumber* Input_1 = nullptr;
  TPLCTagNumber* Input_2 = nullptr;
  TPLCTagNumber* Input_3 = nullptr;
  TPLCTagNumber* Input_4 = nullptr;
  TPLCTagNumber* Output = nullptr;
  TPLCTagNumber* InfLoop = nullptr;
  TPLCTagNumber* Version = nullptr;
  TPLCTagNumber* Impulse = nullptr;
  TPLCTagNumber* SaveEEPROM = nullptr;

  // A recording's own view of the counter and the five lamps (inputs 1 to
  // 4, then the output): copies of Impulse, Input_1..4 and Output that the
  // background scan reads as often as their update time asks (a recording
  // sets it for its line; TraceUpdateMs to begin with) while they read
  // automatically, and not at all otherwise. They are not among Tags().
  static constexpr std::int32_t TraceUpdateMs = 10;
  TPLCTagNumber* TraceCounter = nullptr;
  std::array<TPLCTagNumber*, 5> TraceLamps{};
  // While a recording runs the line is the trace's: the version, which does
  // not change, is not read meanwhile.
  bool Recording = false;

  // The 29 tags in the device map's order.
  const std::vector<TPLCTagNumber*>& Tags() const { return FTags; }
  // The tag named Name; raises when the map has no such value.
  TPLCTagNumber* Tag(const std::string& Name) const;

  // The motion program's tags in the model's order (motion::Values()).
  const std::vector<TPLCTagNumber*>& ProgramTags() const { return FProgram; }
  // The tag of row Row of motion Motion (1 to 4).
  TPLCTagNumber* MotionTag(motion::TRow Row, int Motion) const;

  // What the controller and the last parameter file hold of the program's
  // values. Good reads and scans of them are noted as they arrive; a write
  // is noted by NoteWrite.
  motion::TKnownValues& Known() { return FKnown; }
  const motion::TKnownValues& Known() const { return FKnown; }
  // After Tag's synchronous write: when it went through, the controller
  // holds the tag's value in its working memory.
  void NoteWrite(TPLCTagNumber* Tag);

  // The operator's pulses per millimetre (units::ParsePulsesPerMm's range),
  // for showing lengths in mm; none: everything in pulses. Nothing is sent
  // to the controller for it; the parameter file keeps it.
  std::optional<double> PulsesPerMm;

 private:
  std::vector<TPLCTagNumber*> FTags;
  std::vector<TPLCTagNumber*> FProgram;
  motion::TKnownValues FKnown;
  // They outlive the tags they listen to.
  std::vector<std::unique_ptr<IHMITagInterface>> FReadWatches;
};

// The process-wide device module, or nullptr outside its lifetime.
TDataModule1* DataModule1();

// The reads the driver may make to prove the line in step after a fault:
// the controller's own addresses.
std::vector<modbus::TUsedArea> DeviceProofAreas();
