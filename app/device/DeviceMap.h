#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The controller's register map: everything the program knows about the
// device, as plain data. The device module turns it into live objects.
namespace devicemap {

struct TSerialLineSettings {
  std::string PortName = "SerialPortDriver1";
  std::uint32_t Timeout = 2000;        // ms
  std::uint32_t WriteReadDelay = 100;  // ms
  std::uint32_t BaudRate = 9600;       // applied as br9600
};

// What the operator may set the two times to, in ms. A time-out of 0 would
// give up before any answer; beyond 10 s a silent controller holds the
// program too long, and a longer pause outlasts any time-out.
inline constexpr std::int32_t MinTimeout = 1;
inline constexpr std::int32_t MaxTimeout = 10000;
inline constexpr std::int32_t MinWriteReadDelay = 0;
inline constexpr std::int32_t MaxWriteReadDelay = 10000;

struct TDriverBinding {
  std::string DriverName = "ModBusRTUDriver1";
  std::string DriverClass = "TModBusRTUDriver";
  std::string CommunicationPort = "SerialPortDriver1";
};

enum class TValueType { Default, SmallInt };

struct TDeviceValue {
  std::string TagName;
  std::int32_t MemAddress;
  std::int32_t MemReadFunction;
  std::int32_t MemWriteFunction;  // 0: never written
  TValueType TagType;
  const char* TagGUID;
  std::int32_t PLCStation = 247;
};

inline constexpr std::int32_t ControllerStation = 247;

const TSerialLineSettings& SerialLine();
const TDriverBinding& Driver();
// The 29 values in creation order; the motion program's come from the
// motion model.
const std::vector<TDeviceValue>& Values();
// The row of TagName, if it is in the map.
std::optional<TDeviceValue> Find(const std::string& TagName);

}  // namespace devicemap
