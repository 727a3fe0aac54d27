#pragma once

// The far side of the network port's tests: a TCP server in the test
// process, on the line's own socket calls (commport/TcpSocket.h), so that the
// same peer serves on Linux and under Wine. The socket headers stay in
// NetworkPeer.cpp: windows.h would clash with the stack's headers here.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/commport/PortEvents.h"
#include "threads/CrossEvent.h"

namespace porttest {

using TSocket = std::intptr_t;  // commport::tcpsocket::TSocket

// Reads until Count bytes are in, the far side closes or TimeoutMs pass.
Bytes ReadSome(TSocket Socket, std::size_t Count, int TimeoutMs);
void Send(TSocket Socket, const Bytes& Data);
// The connection's close resets it instead of ending it in order.
void ResetOnClose(TSocket Socket);
// A connection to 127.0.0.1 at Port, made within BoundMs; -1 when not made.
TSocket ConnectLoopback(std::uint16_t Port, int BoundMs);
void CloseSocket(TSocket Socket);
// How many descriptors the process has open; on Windows how many sockets.
int OpenHandles();

// A listening socket on 127.0.0.1 at a port of the system's choice. Serve
// runs Body on a thread of its own with the first connection accepted.
class TServer {
 public:
  explicit TServer(int Backlog = 4);
  ~TServer();
  TServer(const TServer&) = delete;
  TServer& operator=(const TServer&) = delete;

  std::uint16_t Port() const { return FPort; }
  std::string Name(const char* Scheme = "tcp") const {
    return std::string(Scheme) + "://127.0.0.1:" + std::to_string(FPort);
  }
  void CloseListener();
  void Serve(std::function<void(TSocket)> Body);
  bool Wait(std::uint32_t TimeoutMs) { return FDone.WaitFor(TimeoutMs) == wrSignaled; }

 private:
  TSocket FSocket = -1;
  std::uint16_t FPort = 0;
  std::thread FThread;
  TCrossEvent FDone{nullptr, true, false, ""};
};

// The server's half of Telnet, as much as the test needs: data bytes
// un-escaped, the negotiations and subnegotiations kept as they came.
struct TTelnetPeer {
  TSocket Socket = -1;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> Negotiations;
  std::vector<Bytes> Subnegotiations;
  Bytes Data;

  void Pump(int TimeoutMs, const std::function<bool()>& Done);
  bool Negotiated(std::uint8_t Verb, std::uint8_t Option) const;

 private:
  // Takes whole units off the front of Raw.
  void Parse();
  Bytes Raw;
};

}  // namespace porttest
