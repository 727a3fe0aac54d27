#pragma once

#include <atomic>

#include "commport/SerialPortDriver.h"
#include "commport/TcpLine.h"

// A serial line reached through a device server: tcp://HOST:PORT carries the
// frames as they are, rfc2217://HOST:PORT through Telnet with the COM port
// option, which also sets the far line to the port's rate and framing. The
// transfers, time-outs and pacing are the serial port's; the connect (name
// resolution included) is bounded by Timeout. A connection the far side
// closes is a lost device.
class TNetworkPortDriver : public TSerialPortDriver {
 public:
  explicit TNetworkPortDriver(TComponent* AOwner);
  ~TNetworkPortDriver() override;

  // Why the last open failed, None after one that went through; errno's
  // code for it is the port's LastOSError.
  commport::TNetworkOpenFailure GetOpenFailure() const { return FOpenFailure.load(); }

 protected:
  bool PortNameValid(const std::string& Name) const override;
  std::string PortNameRefusal(const std::string& Name) const override;
  commport::ILine& Line() override { return FTcp; }
  bool OpenLine() override;
  void CloseLine(commport::TLineClock::time_point DrainBy) override;
  // For an open that took another line.
  void ForgetOpenFailure() { FOpenFailure = commport::TNetworkOpenFailure::None; }

 private:
  commport::TTcpLine FTcp;
  std::atomic<commport::TNetworkOpenFailure> FOpenFailure{commport::TNetworkOpenFailure::None};
};
