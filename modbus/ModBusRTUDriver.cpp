#include "modbus/ModBusRTUDriver.h"

#include "modbus/RTUFrames.h"
#include "platform/ScopeGuard.h"
#include "protocol/ScanThread.h"
#include "threads/ThreadUtils.h"

TModBusRTUDriver::TModBusRTUDriver(TComponent* AOwner) : TModBusDriver(AOwner) {
  PFirstRequestLen = 3;
  PFuncByteOffset = modbus::RTUFuncByteOffset;
}

TModBusRTUDriver::~TModBusRTUDriver() {
  // The scan must not reach the framing of a half-destroyed driver.
  BeforeDestruction();
}

BYTES TModBusRTUDriver::EncodePkg(const TTagRec& TagRec, const TArrayOfDouble& Values,
                                  std::int32_t& ResultLen) {
  return modbus::EncodeRequest(TagRec, Values, ResultLen);
}

void TModBusRTUDriver::EncodeRequestInto(const TTagRec& TagRec, const TArrayOfDouble& Values,
                                         std::int32_t& ResultLen, BYTES& Frame) {
  modbus::EncodeRequest(TagRec, Values, ResultLen, Frame);
}

std::int32_t TModBusRTUDriver::RemainingBytes(const BYTES& Buffer) {
  return modbus::RemainingBytes(Buffer, PFuncByteOffset);
}

TProtocolIOResult TModBusRTUDriver::DecodePkg(const TIOPacket& Pkg, TArrayOfDouble& Values) {
  modbus::TAnswerEffect Effect;
  const TProtocolIOResult Result = modbus::DecodeAnswer(Pkg, Values, Effect);
  StoreOutcome(Pkg.BufferToWrite, Effect, Values, Result);
  return Result;
}

void TModBusRTUDriver::SetReadSomethingAlways(bool Value) {
  if (PReadSomethingAlways.exchange(Value) == Value) return;
  // A scan that sleeps until its next block falls due starts reading at once.
  if (Value && PScanReadThread) PScanReadThread->WakeScan();
}

// The hole settings regroup the maps, which the scan and the cache readers
// use: they change under the driver's locks.
// A regrouped block may fall due earlier than the scan planned to wake.
void TModBusRTUDriver::ChangeHole(std::uint32_t& Setting, std::uint32_t Value,
                                  std::initializer_list<TStationMap> Maps) {
  {
    PauseAndLockBoth();
    const platform::TScopeGuard Release([this] { ReleaseBoth(); });
    if (Value == Setting) return;
    Setting = Value;
    for (TModBusPLC& P : PModbusPLC)
      for (TStationMap Map : Maps) (P.*Map)->SetMaxHole(static_cast<std::int32_t>(Value));
  }
  if (PScanReadThread) PScanReadThread->WakeScan();
}

void TModBusRTUDriver::SetOutputMaxHole(std::uint32_t Value) {
  ChangeHole(POutputMaxHole, Value, {&TModBusPLC::OutPuts});
}

void TModBusRTUDriver::SetInputMaxHole(std::uint32_t Value) {
  ChangeHole(PInputMaxHole, Value, {&TModBusPLC::Inputs});
}

void TModBusRTUDriver::SetRegisterMaxHole(std::uint32_t Value) {
  ChangeHole(PRegistersMaxHole, Value, {&TModBusPLC::Registers, &TModBusPLC::AnalogReg});
}
