#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tests/support/TestSupport.h"

namespace testsupport {

// A port on 127.0.0.1 that nothing listens on just now.
std::uint16_t FreeTcpPort();
// Whether something listens on 127.0.0.1 at Port, without connecting: a
// connection would have ser2net open the device behind it.
bool TcpListening(std::uint16_t Port);

// A TCP listener on 127.0.0.1 that takes connections and never says a word:
// a device server that does not answer.
class TMuteTcpServer {
 public:
  TMuteTcpServer();
  ~TMuteTcpServer();
  TMuteTcpServer(const TMuteTcpServer&) = delete;
  TMuteTcpServer& operator=(const TMuteTcpServer&) = delete;
  std::uint16_t Port() const { return FPort; }

 private:
  int FFd = -1;
  std::uint16_t FPort = 0;
};

// Debian's ser2net in the foreground with a configuration of its own in a
// temporary directory: a raw TCP accepter onto RawDevice and a Telnet one
// with the COM port option onto ComPortDevice, both on 127.0.0.1. Each
// accepter has a device of its own: ser2net lets a device go a while after
// its connection closes. Ports of 0 are chosen free; given ones let a second
// server take over where a stopped one was.
class TSer2net {
 public:
  static constexpr const char* Program = "/usr/sbin/ser2net";
  static bool Installed();

  // Prompt: the raw accepter sends what it reads at once (chardelay off:
  // it does not wait for the line to go quiet first) and without holding
  // small segments back (nodelay), as the manual recommends for speed.
  TSer2net(const std::string& RawDevice, const std::string& ComPortDevice, std::uint16_t RawPort = 0,
           std::uint16_t ComPortPort = 0, bool Prompt = false);
  ~TSer2net();
  TSer2net(const TSer2net&) = delete;
  TSer2net& operator=(const TSer2net&) = delete;

  std::uint16_t Raw() const { return FRaw; }
  std::uint16_t ComPort() const { return FComPort; }
  std::string RawName() const { return "tcp://127.0.0.1:" + std::to_string(FRaw); }
  std::string ComPortName() const { return "rfc2217://127.0.0.1:" + std::to_string(FComPort); }
  // What ser2net said so far.
  std::string Output() const;

 private:
  std::string FDir;
  std::uint16_t FRaw = 0, FComPort = 0;
  std::unique_ptr<TChildProcess> FChild;
};

}  // namespace testsupport
