#include "tarnwick/uplink/hex_byte.h"

namespace tarnwick {
namespace {

uint8_t DigitValue(char digit) {
  if (digit >= '1' && digit <= '9') return static_cast<uint8_t>(digit - '0');
  if (digit >= 'A' && digit <= 'F') return static_cast<uint8_t>(digit - 'A' + 10);
  return 0;
}

constexpr char kDigits[] = "0123456789ABCDEF";

}  // namespace

uint8_t HexByte(std::string_view token) {
  switch (token.size()) {
    case 1:
      return DigitValue(token[0]);
    case 2:
      return static_cast<uint8_t>(DigitValue(token[0]) * 16 + DigitValue(token[1]));
    default:
      return 0;
  }
}

std::string HexToken(uint8_t value) {
  std::string token;
  if (value >= 16) token.push_back(kDigits[value / 16]);
  token.push_back(kDigits[value % 16]);
  return token;
}

}  // namespace tarnwick
