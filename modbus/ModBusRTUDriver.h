#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>

#include "modbus/ModBusDriver.h"

// The Modbus driver on a serial line: RTU frames with their CRC.
class TModBusRTUDriver : public TModBusDriver {
 public:
  explicit TModBusRTUDriver(TComponent* AOwner);
  ~TModBusRTUDriver() override;

  BYTES EncodePkg(const TTagRec& TagRec, const TArrayOfDouble& Values, std::int32_t& ResultLen) override;
  TProtocolIOResult DecodePkg(const TIOPacket& Pkg, TArrayOfDouble& Values) override;
  std::int32_t RemainingBytes(const BYTES& Buffer) override;

 protected:
  void EncodeRequestInto(const TTagRec& TagRec, const TArrayOfDouble& Values, std::int32_t& ResultLen,
                         BYTES& Frame) override;

 public:
  // Published properties.
  void SetReadSomethingAlways(bool Value);
  std::uint32_t GetOutputMaxHole() const { return POutputMaxHole; }
  void SetOutputMaxHole(std::uint32_t Value);
  std::uint32_t GetInputMaxHole() const { return PInputMaxHole; }
  void SetInputMaxHole(std::uint32_t Value);
  std::uint32_t GetRegisterMaxHole() const { return PRegistersMaxHole; }
  void SetRegisterMaxHole(std::uint32_t Value);

 private:
  using TStationMap = std::unique_ptr<TPLCMemoryManager> TModBusPLC::*;
  // Stores a changed hole setting and regroups the given maps of every station.
  void ChangeHole(std::uint32_t& Setting, std::uint32_t Value, std::initializer_list<TStationMap> Maps);
};
