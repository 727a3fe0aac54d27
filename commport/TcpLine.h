#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "commport/Line.h"
#include "commport/NetworkName.h"
#include "commport/SerialLine.h"
#include "commport/Telnet.h"

namespace commport {

// Why a network line did not open; errno holds the code beside it.
enum class TNetworkOpenFailure {
  None,
  BadName,     // not a network name (ENOENT)
  Unresolved,  // the host name resolves to nothing, or not in time (ENXIO)
  Refused,     // nobody listens at the port (ECONNREFUSED)
  NoAnswer,    // no answer to the connect or the negotiation in time (ETIMEDOUT, EHOSTUNREACH...)
  NoComPort,   // the far side refuses the COM port option (EPROTO)
  Other        // any other failure; errno says which
};

// A connection to a device server that carries the line's bytes: as they
// are, or framed by Telnet with the COM port option. Only data bytes pass up;
// the Telnet commands that come with them are answered here.
class TTcpLine : public ILine {
 public:
  TTcpLine() = default;
  ~TTcpLine() override { Close(); }
  TTcpLine(const TTcpLine&) = delete;
  TTcpLine& operator=(const TTcpLine&) = delete;

  // Connects to Name within Bound, the name's resolution included; for the
  // COM port scheme agrees on the option and sets the far side's line to S.
  // The characters are paced at S either way. None when open; else the
  // kind, with errno.
  TNetworkOpenFailure Open(const TNetworkName& Name, const TLineSettings& S, std::chrono::milliseconds Bound);
  void Close();

  bool IsOpen() const override { return FFd >= 0; }
  ssize_t Read(std::uint8_t* Buffer, std::size_t Count) override;
  ssize_t Write(const std::uint8_t* Data, std::size_t Count) override;
  // May wake for bytes that are only Telnet commands: it waits on until
  // data, the end or the deadline comes.
  TLineWait WaitReadable(TLineClock::time_point Deadline) override;
  TLineWait WaitWritable(TLineClock::time_point Deadline) override;
  void SleepForCharacters(TLineClock::time_point From, std::size_t N,
                          TLineClock::time_point Deadline) const override;
  void DiscardInput() override;
  void DiscardInputAndOutput() override;
  void DrainOutput(TLineClock::time_point Deadline) override;

 private:
  TNetworkOpenFailure Connect(const TNetworkName& Name, TLineClock::time_point Deadline);
  TNetworkOpenFailure AgreeComPort(const TLineSettings& S, TLineClock::time_point Deadline);
  // One receive from the socket into the data and the answers owed. Its
  // result as recv's; the end and failures are also kept for Read.
  ssize_t Receive();
  // Sends what is queued as far as the socket takes it; false with errno
  // on a failure.
  bool Flush();
  bool HasData() const { return FInAt < FIn.size(); }

  std::intptr_t FFd = -1;  // tcpsocket::TSocket: wide enough for a Winsock SOCKET
  bool FTelnet = false;
  telnet::TTelnetClient FClient;
  telnet::TBytes FIn;  // data received, not read yet, from FInAt on
  std::size_t FInAt = 0;
  telnet::TBytes FOut;  // bytes for the wire, not sent yet
  bool FEnded = false;  // the far side closed
  int FError = 0;       // the connection failed (errno)
  std::chrono::microseconds FCharacter{0};
};

}  // namespace commport
