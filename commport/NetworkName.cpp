/*
 * Parses network port names of the form scheme, host and port into a TNetworkName. SchemeOf picks
 * the scheme by prefix, then ParseNetworkName splits the rest at the bracket or the last colon and
 * checks each part on its own. The first check that fails ends the parse through Fail, which words
 * the error and yields the empty result. No name is looked up; addresses are only checked for
 * their form.
 */
#include "commport/NetworkName.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "commport/Sockets.h"

namespace commport {

namespace {

struct TSchemeName {
  std::string_view Prefix;
  TNetworkScheme Scheme;
};
constexpr TSchemeName Schemes[] = {{"tcp://", TNetworkScheme::Raw}, {"rfc2217://", TNetworkScheme::ComPort}};

bool StartsWithNoCase(std::string_view Text, std::string_view Prefix) {
  // The length test comes first, as std::equal would otherwise read past the end of a shorter
  // Text.
  return Text.size() >= Prefix.size() &&
         std::equal(Prefix.begin(), Prefix.end(), Text.begin(), [](char A, char B) {
           // std::tolower is undefined for negative values, which a plain char above 127 may have.
           return std::tolower(static_cast<unsigned char>(A)) == std::tolower(static_cast<unsigned char>(B));
         });
}

const TSchemeName* SchemeOf(std::string_view Text) {
  for (const auto& S : Schemes)
    if (StartsWithNoCase(Text, S.Prefix)) return &S;
  return nullptr;
}

bool HostNameValid(std::string_view Host) {
  if (Host.empty() || Host.size() > 253 || Host.front() == '.' || Host.front() == '-') return false;
  const bool Chars = std::all_of(Host.begin(), Host.end(), [](char C) {
    return std::isalnum(static_cast<unsigned char>(C)) != 0 || C == '-' || C == '.' || C == '_';
  });
  if (!Chars || Host.find("..") != std::string_view::npos) return false;
  // All digits and dots is meant as an IPv4 address, and must be one.
  const bool Numeric =
      std::all_of(Host.begin(), Host.end(), [](char C) { return C == '.' || (C >= '0' && C <= '9'); });
  if (!Numeric) return true;
  in_addr A{};
  return ::inet_pton(AF_INET, std::string(Host).c_str(), &A) == 1;
}

std::optional<std::uint16_t> PortOf(std::string_view Text) {
  // Five digits at most keep Value within 99999, so it cannot overflow; leading zeros are allowed,
  // "00080" being 80.
  if (Text.empty() || Text.size() > 5) return std::nullopt;
  unsigned Value = 0;
  for (const char C : Text) {
    if (C < '0' || C > '9') return std::nullopt;
    Value = Value * 10 + static_cast<unsigned>(C - '0');
  }
  if (Value == 0 || Value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(Value);
}

// Returns nullopt so that a caller can report and leave in one statement; Error may be null when
// the reason is not wanted.
std::nullopt_t Fail(std::string* Error, const std::string& Text, const char* Why) {
  if (Error != nullptr) *Error = Text + ": " + Why;
  return std::nullopt;
}

}  // namespace

bool HasNetworkScheme(const std::string& Text) { return SchemeOf(Text) != nullptr; }

std::optional<TNetworkName> ParseNetworkName(const std::string& Text, std::string* Error) {
  const TSchemeName* Scheme = SchemeOf(Text);
  if (Scheme == nullptr)
    return Fail(Error, Text, "not a network port name (tcp://HOST:PORT or rfc2217://HOST:PORT)");
  const std::string_view Rest = std::string_view(Text).substr(Scheme->Prefix.size());
  TNetworkName Name;
  Name.Scheme = Scheme->Scheme;
  std::string_view PortText;
  // With "[::1]:4001" Close is 4, the host is "::1" and the port text starts at index 6. The
  // brackets keep the address's own colons apart from the one before the port.
  if (!Rest.empty() && Rest.front() == '[') {
    const std::size_t Close = Rest.find(']');
    if (Close == std::string_view::npos)
      return Fail(Error, Text, "no closing bracket after the IPv6 address");
    Name.Host = std::string(Rest.substr(1, Close - 1));
    in6_addr A{};
    if (::inet_pton(AF_INET6, Name.Host.c_str(), &A) != 1)
      return Fail(Error, Text, "not an IPv6 address in the brackets");
    if (Close + 1 >= Rest.size() || Rest[Close + 1] != ':')
      return Fail(Error, Text, "no port after the host");
    PortText = Rest.substr(Close + 2);
  } else {
    // Splitting at the last colon leaves any other in Host: "::1:4001" gives "::1", which is
    // refused below for lacking brackets.
    const std::size_t Colon = Rest.rfind(':');
    if (Colon == std::string_view::npos) return Fail(Error, Text, "no port after the host");
    const std::string_view Host = Rest.substr(0, Colon);
    if (Host.empty()) return Fail(Error, Text, "no host");
    if (Host.find(':') != std::string_view::npos)
      return Fail(Error, Text, "an IPv6 address goes in brackets");
    if (!HostNameValid(Host)) return Fail(Error, Text, "not a host name or address");
    Name.Host = std::string(Host);
    PortText = Rest.substr(Colon + 1);
  }
  const auto Port = PortOf(PortText);
  if (!Port) return Fail(Error, Text, "the port is not a number from 1 to 65535");
  Name.Port = *Port;
  // Clears a message left by an earlier call, so an empty Error goes with success.
  if (Error != nullptr) Error->clear();
  return Name;
}

}  // namespace commport
