#pragma once
// Wire bytes written as hexadecimal in tests: "ff fa 2c" and back.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace testhex {

// Pairs of hexadecimal digits, blanks between them ignored.
inline std::string Hex(std::string_view text) {
  std::string bytes;
  std::string digits;
  for (const char c : text) {
    if (c == ' ') continue;
    digits += c;
    if (digits.size() == 2) {
      bytes += static_cast<char>(std::strtoul(digits.c_str(), nullptr, 16));
      digits.clear();
    }
  }
  if (!digits.empty()) std::abort();  // an odd digit is a typo in the test itself
  return bytes;
}

inline std::string ToHex(std::string_view bytes) {
  std::string text;
  for (const char c : bytes) {
    char pair[4];
    std::snprintf(pair, sizeof pair, text.empty() ? "%02x" : " %02x",
                  static_cast<unsigned char>(c));
    text += pair;
  }
  return text;
}

}  // namespace testhex
