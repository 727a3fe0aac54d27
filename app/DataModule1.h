#pragma once

#include <string>
#include <vector>

#include "platform/Component.h"

class TSerialPortDriver;
class TModBusRTUDriver;
class TPLCTagNumber;

// The live stack built from the device map: one serial port driver, the
// Modbus RTU driver on it and one numeric tag per device value. Every window
// reaches the controller through the one instance that DataModule1() returns.
class TDataModule1 : public TComponent {
 public:
  explicit TDataModule1(TComponent* AOwner = nullptr);
  ~TDataModule1() override;

  TSerialPortDriver* SerialPortDriver1 = nullptr;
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
  // Motion n (1 to 4) at index n - 1.
  TPLCTagNumber* Move[4] = {};
  TPLCTagNumber* Vel[4] = {};
  TPLCTagNumber* Acc[4] = {};
  TPLCTagNumber* Dcc[4] = {};
  TPLCTagNumber* Time[4] = {};

  // The 29 tags in the device map's order.
  const std::vector<TPLCTagNumber*>& Tags() const { return FTags; }
  // The tag named Name; raises when the map has no such value.
  TPLCTagNumber* Tag(const std::string& Name) const;

 private:
  std::vector<TPLCTagNumber*> FTags;
};

// The process-wide device module, or nullptr outside its lifetime.
TDataModule1* DataModule1();
