#include "tarnwick/relay/map_objects.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace tarnwick {
namespace {

constexpr int kDeviceObjectType = 1;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

std::filesystem::path MapObjectsPath(const std::filesystem::path& home) {
  return home / "map" / "data" / "objects.ini";
}

std::optional<double> ParseMapNumber(std::string_view text, char separator) {
  while (!text.empty() && IsBlank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back()))
    text.remove_suffix(1);

  // The number in the form from_chars reads: "." for the separator, no "+".
  std::string number;
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    if (text[i] == '-') number.push_back('-');
    ++i;
  }
  size_t digits = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i, ++digits)
    number.push_back(text[i]);
  if (i < text.size() && text[i] == separator) {
    number.push_back('.');
    for (++i; i < text.size() && IsDigit(text[i]); ++i, ++digits)
      number.push_back(text[i]);
  }
  if (digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    number.push_back('e');
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) number.push_back(text[i++]);
    size_t exponent_digits = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i, ++exponent_digits)
      number.push_back(text[i]);
    if (exponent_digits == 0) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;

  double value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc() || end != number.data() + number.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

std::string FormatMapNumber(double value, char separator) {
  char buffer[64];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, error == std::errc() ? end : buffer);
  for (char& c : text) {
    if (c == '.') c = separator;
  }
  return text;
}

std::vector<MapDevice> ReadMapDevices(const common::IniFile& objects) {
  std::vector<MapDevice> devices;
  char separator = '.';
  for (const common::IniSection& object : objects.Sections()) {
    if (object.GetInt("Type", 0) != kDeviceObjectType) continue;
    const std::string lon = object.GetString("Lon", "0");
    if (lon.find('.') != std::string::npos) separator = '.';
    if (lon.find(',') != std::string::npos) separator = ',';
    MapDevice device;
    device.decimal_separator = separator;
    device.marker.longitude = ParseMapNumber(lon, separator).value_or(0);
    device.marker.latitude = ParseMapNumber(object.GetString("Lat", "0"), separator).value_or(0);
    device.marker.dev_id = object.GetInt("DevID", 0);
    device.marker.dev_type = object.GetInt("DevType", 0);
    devices.push_back(device);
  }
  return devices;
}

}  // namespace tarnwick
