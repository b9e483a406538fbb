#pragma once
// The address of a network serial port: rfc2217://HOST:PORT, HOST a name, an IPv4
// address, or an IPv6 address in brackets (rfc2217://[::1]:7000).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dialvane {

struct Rfc2217Address {
  std::string host;  // without the brackets of an IPv6 address
  std::uint16_t port = 0;
  bool bracketed = false;  // the host was written in brackets: an IPv6 address only

  friend bool operator==(const Rfc2217Address&, const Rfc2217Address&) = default;
};

// nullopt for anything else: another scheme, no host, a port outside 1 to 65535 or
// with other characters than digits, anything after the port.
std::optional<Rfc2217Address> ParseRfc2217Address(std::string_view address);

}  // namespace dialvane
