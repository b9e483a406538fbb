/*
 * Reads the user name from an HTTP basic authorization header. The text after "Basic " is trimmed
 * of spaces and decoded from base64 by hand, and the decoded text is cut at its first ':'.
 */
#include "tools/opc-sim/basic_auth.h"

#include <cstdint>

namespace opcsim {
namespace {

// Standard alphabet only; '-' and '_' give -1 and make the whole value fail.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::optional<std::string> DecodeBase64(std::string_view text) {
  // Padding is dropped and bits are collected six at a time, with a byte emitted whenever eight
  // are ready and leftover bits discarded. Example: "dTpw" gives "u:p", so the user is "u".
  while (!text.empty() && text.back() == '=')
    text.remove_suffix(1);
  std::string out;
  uint32_t bits = 0;
  int bit_count = 0;
  for (char c : text) {
    const int value = Base64Value(c);
    if (value < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<uint32_t>(value);
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      out.push_back(static_cast<char>((bits >> bit_count) & 0xFF));
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> BasicAuthUser(std::string_view authorization) {
  constexpr std::string_view kScheme = "Basic ";
  // The scheme must match exactly, case included, with its single space.
  if (!authorization.starts_with(kScheme)) return std::nullopt;
  std::string_view encoded = authorization.substr(kScheme.size());
  while (!encoded.empty() && encoded.front() == ' ')
    encoded.remove_prefix(1);
  while (!encoded.empty() && encoded.back() == ' ')
    encoded.remove_suffix(1);
  const std::optional<std::string> decoded = DecodeBase64(encoded);
  if (!decoded) return std::nullopt;
  // With no ':', find gives npos and the whole decoded text is the user.
  return decoded->substr(0, decoded->find(':'));
}

}  // namespace opcsim
