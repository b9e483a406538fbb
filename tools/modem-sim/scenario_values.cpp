#include "tools/modem-sim/scenario_values.h"

#include <stdexcept>

namespace modemsim {
namespace {

[[noreturn]] void Bad(const char* key, const std::string& what) {
  throw std::runtime_error(std::string("\"") + key + "\": " + what);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string StringValue(const nlohmann::json& object, const char* key) {
  if (!object.contains(key) || !object[key].is_string()) Bad(key, "a text is expected");
  return object[key].get<std::string>();
}

bool BoolValue(const nlohmann::json& object, const char* key, bool fallback) {
  if (!object.contains(key)) return fallback;
  if (!object[key].is_boolean()) Bad(key, "true or false is expected");
  return object[key].get<bool>();
}

int64_t IntValue(const nlohmann::json& object, const char* key, int64_t min, int64_t max) {
  if (!object.contains(key) || !object[key].is_number_integer())
    Bad(key, "a whole number is expected");
  const int64_t value = object[key].get<int64_t>();
  if (value < min || value > max) {
    Bad(key, "must be from " + std::to_string(min) + " to " + std::to_string(max));
  }
  return value;
}

std::chrono::milliseconds MillisecondsValue(const nlohmann::json& object, const char* key,
                                            std::chrono::milliseconds fallback) {
  if (!object.contains(key)) return fallback;
  return std::chrono::milliseconds(IntValue(object, key, 0, 24LL * 3600 * 1000));
}

std::string HexValue(const nlohmann::json& object, const char* key) {
  const std::string text = StringValue(object, key);
  std::string bytes;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    const int high = HexDigit(text[i]);
    const int low = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
    if (high < 0 || low < 0) Bad(key, "pairs of hexadecimal digits are expected");
    bytes += static_cast<char>(high << 4 | low);
    i += 2;
  }
  return bytes;
}

std::string HexText(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

}  // namespace modemsim
