/*
 * Puts a serial line and a network line behind one port by forwarding each override to one of two
 * base classes. The name checks judge the name they are given, while Line and CloseLine follow the
 * choice that OpenLine last stored in FOnNetwork.
 */
#include "app/device/DevicePort.h"

#include "commport/NetworkName.h"

TDevicePortDriver::TDevicePortDriver(TComponent* AOwner) : TNetworkPortDriver(AOwner) {}

// The line closes here, while the port is still whole.
TDevicePortDriver::~TDevicePortDriver() { ShutdownPort(); }

bool TDevicePortDriver::IsNetworkName(const std::string& Name) { return commport::HasNetworkScheme(Name); }

bool TDevicePortDriver::NetworkNameWellFormed(const std::string& Name) {
  return commport::ParseNetworkName(Name).has_value();
}

bool TDevicePortDriver::PortNameValid(const std::string& Name) const {
  return IsNetworkName(Name) ? TNetworkPortDriver::PortNameValid(Name)
                             : TSerialPortDriver::PortNameValid(Name);
}

// A network name gets what is wrong with it; anything else the serial
// port's refusal.
std::string TDevicePortDriver::PortNameRefusal(const std::string& Name) const {
  return IsNetworkName(Name) ? TNetworkPortDriver::PortNameRefusal(Name)
                             : TSerialPortDriver::PortNameRefusal(Name);
}

commport::ILine& TDevicePortDriver::Line() {
  return FOnNetwork ? TNetworkPortDriver::Line() : TSerialPortDriver::Line();
}

bool TDevicePortDriver::OpenLine() {
  // Set before either base opens, so that a call to Line during the opening already gets the
  // matching one.
  FOnNetwork = IsNetworkName(GetCOMPort());
  if (FOnNetwork) return TNetworkPortDriver::OpenLine();
  ForgetOpenFailure();
  return TSerialPortDriver::OpenLine();
}

void TDevicePortDriver::CloseLine(commport::TLineClock::time_point DrainBy) {
  if (FOnNetwork)
    TNetworkPortDriver::CloseLine(DrainBy);
  else
    TSerialPortDriver::CloseLine(DrainBy);
}
