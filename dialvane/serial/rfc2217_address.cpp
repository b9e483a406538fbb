#include "dialvane/serial/rfc2217_address.h"

namespace dialvane {
namespace {

constexpr std::string_view kScheme = "rfc2217://";

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsHexDigit(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Letters, digits, '-', '_' and '.': what host names and IPv4 addresses are made of.
bool IsNameCharacter(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_' ||
         c == '.';
}

// At most five digits keeps the running value below 100000, so the uint32 cannot overflow; 0 and
// values above 65535, such as 70000, are then rejected.
std::optional<std::uint16_t> ParsePort(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  std::uint32_t port = 0;
  for (const char c : text) {
    if (!IsDigit(c)) return std::nullopt;
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (port == 0 || port > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

}  // namespace

std::optional<Rfc2217Address> ParseRfc2217Address(std::string_view address) {
  if (!address.starts_with(kScheme)) return std::nullopt;
  std::string_view rest = address.substr(kScheme.size());

  Rfc2217Address parsed;
  std::string_view host;
  if (rest.starts_with('[')) {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = rest.substr(1, close - 1);
    // The form only; whether it is a valid address is the resolver's to say.
    for (const char c : host) {
      if (!IsHexDigit(c) && c != ':' && c != '.') return std::nullopt;
    }
    // Requiring a colon refuses a bracketed IPv4 address or bare hex such as [abc].
    if (host.find(':') == std::string_view::npos) return std::nullopt;
    parsed.bracketed = true;
    rest = rest.substr(close + 1);
  } else {
    const std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = rest.substr(0, colon);
    for (const char c : host) {
      if (!IsNameCharacter(c)) return std::nullopt;
    }
    // The colon stays in rest so that the shared check below serves both branches.
    rest = rest.substr(colon);
  }
  // An empty host, from "[]" or a leading colon, fails here, and so does anything but a colon
  // after the brackets, as in "[::1]x".
  if (host.empty() || !rest.starts_with(':')) return std::nullopt;

  const std::optional<std::uint16_t> port = ParsePort(rest.substr(1));
  if (!port) return std::nullopt;
  parsed.host = std::string(host);
  parsed.port = *port;
  return parsed;
}

}  // namespace dialvane
