#include "commport/SerialPortDriver.h"

TSerialPortDriver::TSerialPortDriver(TComponent* AOwner) : TCommPortDriver(AOwner) { FExclusiveDevice = true; }
TSerialPortDriver::~TSerialPortDriver() { ShutdownPort(); }
void TSerialPortDriver::SetCOMPort(const std::string&) {}
void TSerialPortDriver::SetTimeout(std::int32_t) {}
void TSerialPortDriver::SetWriteReadDelay(std::int32_t) {}
void TSerialPortDriver::SetBaudRate(TSerialBaudRate) {}
void TSerialPortDriver::SetDataBits(TSerialDataBits) {}
void TSerialPortDriver::SetParidade(TSerialParity) {}
void TSerialPortDriver::SetStopBits(TSerialStopBits) {}
bool TSerialPortDriver::SettingsAreValid() { return false; }
std::string TSerialPortDriver::BuildModeString() const { return {}; }
TSerialTimeouts TSerialPortDriver::GetDeviceTimeouts() const { return {}; }
void TSerialPortDriver::ReadPacket(TIOPacket&) {}
void TSerialPortDriver::WritePacket(TIOPacket&) {}
void TSerialPortDriver::PauseBetweenWriteRead() {}
void TSerialPortDriver::OpenPort(bool& Ok) { Ok = false; }
void TSerialPortDriver::ClosePort(bool& Ok) { Ok = true; }
void TSerialPortDriver::PurgeBuffers() {}
bool TSerialPortDriver::PortNameValid(const std::string&) const { return false; }
