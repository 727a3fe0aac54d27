#pragma once

#include <string>

#include "commport/NetworkPortDriver.h"

// The device module's one port: a serial device, or a line behind a device
// server when the name has a network scheme (tcp://, rfc2217://). Which one
// is taken at each open, from the name then set; everything above sees one
// port with one set of events, statistics and settings.
class TDevicePortDriver final : public TNetworkPortDriver {
 public:
  explicit TDevicePortDriver(TComponent* AOwner);
  ~TDevicePortDriver() override;

  // Whether Name would open a network line rather than a serial device.
  static bool IsNetworkName(const std::string& Name);
  // Whether such a name is whole: a host and a port from 1 to 65535.
  static bool NetworkNameWellFormed(const std::string& Name);

 protected:
  bool PortNameValid(const std::string& Name) const override;
  std::string PortNameRefusal(const std::string& Name) const override;
  commport::ILine& Line() override;
  bool OpenLine() override;
  void CloseLine(commport::TLineClock::time_point DrainBy) override;

 private:
  // Which line the open took; read and set under the command lock only.
  bool FOnNetwork = false;
};
