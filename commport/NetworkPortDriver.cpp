/*
 * Runs the serial port's open and close over a TCP connection: the port name is parsed afresh at
 * each open, and the outcome is kept in FOpenFailure.
 */
#include "commport/NetworkPortDriver.h"

#include <algorithm>
#include <cerrno>

TNetworkPortDriver::TNetworkPortDriver(TComponent* AOwner) : TSerialPortDriver(AOwner) {}

// The connection closes here, while this port is still whole.
TNetworkPortDriver::~TNetworkPortDriver() { ShutdownPort(); }

bool TNetworkPortDriver::PortNameValid(const std::string& Name) const {
  return commport::ParseNetworkName(Name).has_value();
}

std::string TNetworkPortDriver::PortNameRefusal(const std::string& Name) const {
  std::string Why;
  commport::ParseNetworkName(Name, &Why);
  return Why;
}

bool TNetworkPortDriver::OpenLine() {
  const auto Name = commport::ParseNetworkName(GetCOMPort());
  if (!Name) {
    FOpenFailure = commport::TNetworkOpenFailure::BadName;
    errno = ENOENT;
    return false;
  }
  // A Timeout of zero or below still leaves the connect 1 ms, since max(1, 0) is 1.
  const auto Kind = FTcp.Open(*Name, LineSettings(), std::chrono::milliseconds(std::max(1, GetTimeout())));
  FOpenFailure = Kind;
  if (Kind == commport::TNetworkOpenFailure::None) return true;
  RefreshLastOSError();
  return false;
}

void TNetworkPortDriver::CloseLine(commport::TLineClock::time_point DrainBy) {
  // Draining comes before the close so that queued output has until DrainBy to leave.
  FTcp.DrainOutput(DrainBy);
  FTcp.Close();
}
