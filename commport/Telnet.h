#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "commport/SerialLine.h"

namespace commport::telnet {

inline constexpr std::uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
inline constexpr std::uint8_t OptBinary = 0, OptSuppressGoAhead = 3, OptComPort = 44;
// The COM port option's requests; the server answers each with its code
// plus 100 and the value it took.
inline constexpr std::uint8_t SetBaudRate = 1, SetDataSize = 2, SetParity = 3, SetStopSize = 4;
inline constexpr std::uint8_t ServerOffset = 100;

using TBytes = std::vector<std::uint8_t>;

// Appends Data to Out with each 0xFF doubled, as data goes on the wire.
void Escape(const std::uint8_t* Data, std::size_t Count, TBytes& Out);
// The four COM port requests that set the far side's line to S.
TBytes ComPortSettings(const TLineSettings& S);

// Where the far side stands on an option we asked for.
enum class TAnswer { Pending, Accepted, Refused };

// The client's half of a Telnet connection: what it asks for at the start,
// and the received bytes taken apart into data and the answers owed. Only
// binary transmission, suppressed go-ahead and the COM port option are
// agreed to; every other option is refused, other subnegotiations and
// commands are skipped. Commands split across reads are taken whole.
class TTelnetClient {
 public:
  // The requests to open with: we will use the COM port option, both sides
  // send binary and without go-ahead.
  TBytes Start();
  // Takes Count received bytes: their data goes to Data, answers owed to the
  // far side to Reply.
  void Feed(const std::uint8_t* In, std::size_t Count, TBytes& Data, TBytes& Reply);
  TAnswer ComPort() const { return FComPort; }
  // The COM port subnegotiations the far side sent, its code first, oldest
  // first (the last 32).
  const std::vector<TBytes>& ComPortReplies() const { return FReplies; }

 private:
  struct TOption {
    bool Us = false, Him = false;            // enabled on our side, on his
    bool AskedUs = false, AskedHim = false;  // a request of ours not answered yet
  };
  enum class TState { Data, Iac, Negotiate, SbOption, SbData, SbIac };

  void Command(std::uint8_t Byte, TBytes& Data);
  void Negotiate(std::uint8_t Verb, std::uint8_t Option, TBytes& Reply);
  void EndSubnegotiation();

  TState FState = TState::Data;
  std::uint8_t FVerb = 0;
  std::uint8_t FSbOption = 0;
  TBytes FSb;
  std::array<TOption, 256> FOptions{};
  TAnswer FComPort = TAnswer::Pending;
  std::vector<TBytes> FReplies;
};

}  // namespace commport::telnet
