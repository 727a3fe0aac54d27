#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace commport {

// How a network line carries the frames.
enum class TNetworkScheme {
  Raw,     // tcp://: the bytes as they are
  ComPort  // rfc2217://: Telnet with the COM port option
};

struct TNetworkName {
  TNetworkScheme Scheme = TNetworkScheme::Raw;
  std::string Host;  // a name or an address; an IPv6 address without its brackets
  std::uint16_t Port = 0;
  bool operator==(const TNetworkName&) const = default;
};

// A port name that is tcp://HOST:PORT or rfc2217://HOST:PORT: HOST a name,
// an IPv4 address or an [IPv6] one, PORT 1 to 65535. Anything else is no
// network name; Error, when given, then says what is wrong with it.
std::optional<TNetworkName> ParseNetworkName(const std::string& Text, std::string* Error = nullptr);

// Whether Text begins with one of the network schemes, well formed or not.
bool HasNetworkScheme(const std::string& Text);

}  // namespace commport
