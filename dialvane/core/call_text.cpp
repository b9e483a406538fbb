#include "dialvane/core/call_text.h"

namespace dialvane {
namespace {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::optional<std::vector<uint8_t>> DecodeCallText(std::string_view text) {
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size());
  bool in_group = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!in_group) {
      if (c == '[') {
        in_group = true;
      } else if (c == ']') {
        return std::nullopt;
      } else {
        bytes.push_back(static_cast<uint8_t>(c));
      }
      continue;
    }
    if (c == ']') {
      in_group = false;
    } else if (c != ' ' && c != '\t') {
      const int high = HexDigitValue(c);
      const int low = i + 1 < text.size() ? HexDigitValue(text[i + 1]) : -1;
      if (high < 0 || low < 0) return std::nullopt;
      bytes.push_back(static_cast<uint8_t>(high << 4 | low));
      ++i;
    }
  }
  if (in_group) return std::nullopt;
  return bytes;
}

}  // namespace dialvane
