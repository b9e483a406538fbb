// The map's objects file, which the monitor's map keeps in the agent's folder, over
// hostile texts. Properties:
// - a number of the file reads as the C library's strtod() reads it once its separator
//   is a point, or not at all when it has another form or lies beyond a double;
// - every device's position written back with its separator reads as the same number;
// - the marker table and list built from the devices carry each device where its place
//   is (as many as they hold), and zeros after the last.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/ini_file.h"
#include "tarnwick/records/map_markers.h"
#include "tarnwick/relay/map_objects.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "map objects: %s\n", what);
  std::abort();
}

// The form of a map number: blanks, a sign, digits with at most one separator among or
// around them (at least one digit), an exponent with at least one digit, blanks.
bool MapNumberForm(std::string_view text, char separator) {
  size_t i = 0;
  const auto blanks = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
      ++i;
  };
  const auto digits = [&] {
    const size_t from = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
      ++i;
    return i - from;
  };
  blanks();
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t mantissa = digits();
  if (i < text.size() && text[i] == separator) {
    ++i;
    mantissa += digits();
  }
  if (mantissa == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  blanks();
  return i == text.size();
}

void CheckNumber(std::string_view text, char separator) {
  const std::optional<double> value = tarnwick::ParseMapNumber(text, separator);
  if (!MapNumberForm(text, separator)) {
    if (value) Fail("a number of another form read");
    return;
  }
  std::string c_text(text);
  std::replace(c_text.begin(), c_text.end(), separator, '.');
  errno = 0;
  const double expected = std::strtod(c_text.c_str(), nullptr);
  const bool beyond = std::isinf(expected) || errno == ERANGE;
  if (value) {
    if (*value != expected) Fail("a number read otherwise than strtod() reads it");
    if (tarnwick::ParseMapNumber(tarnwick::FormatMapNumber(*value, separator), separator) != value)
      Fail("a number written back reads otherwise");
  } else if (!beyond) {
    Fail("a number strtod() reads in range refused");
  }
}

int32_t Le32(std::span<const uint8_t> bytes) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = v << 8 | bytes[i];
  return static_cast<int32_t>(v);
}

void CheckMarkers(const std::vector<tarnwick::MapDevice>& devices) {
  std::vector<tarnwick::MapMarker> markers;
  for (const tarnwick::MapDevice& device : devices)
    markers.push_back(device.marker);
  const size_t in_table = std::min(markers.size(), tarnwick::kMarkerTableEntries);
  const tarnwick::MarkerTable table =
      tarnwick::BuildMarkerTable(std::span(markers).first(in_table));
  for (size_t i = 0; i < tarnwick::kMarkerTableEntries; ++i) {
    const auto entry = std::span(table).subspan(i * tarnwick::kMarkerTableEntrySize,
                                                tarnwick::kMarkerTableEntrySize);
    if (i >= in_table) {
      if (std::any_of(entry.begin(), entry.end(), [](uint8_t b) { return b != 0; }))
        Fail("a table entry after the last device not zero");
      continue;
    }
    double latitude, longitude;
    std::memcpy(&latitude, entry.data() + 8, 8);
    std::memcpy(&longitude, entry.data() + 16, 8);
    if (Le32(entry.first(4)) != markers[i].dev_type ||
        Le32(entry.subspan(4, 4)) != markers[i].dev_id ||
        std::memcmp(&latitude, &markers[i].latitude, 8) != 0 ||
        std::memcmp(&longitude, &markers[i].longitude, 8) != 0)
      Fail("a table entry that is not its device");
  }
  const size_t in_list = std::min(markers.size(), tarnwick::kMarkerListEntries);
  const tarnwick::MarkerList list = tarnwick::BuildMarkerList(std::span(markers).first(in_list));
  for (size_t i = 0; i < tarnwick::kMarkerListEntries; ++i) {
    const uint8_t* entry = list.data() + i * tarnwick::kMarkerListEntrySize;
    const uint8_t expected[4] = {static_cast<uint8_t>(i < in_list ? markers[i].dev_type : 0), 0,
                                 static_cast<uint8_t>(i < in_list ? markers[i].dev_id : 0),
                                 static_cast<uint8_t>(i < in_list ? markers[i].dev_id >> 8 : 0)};
    if (std::memcmp(entry, expected, 4) != 0) Fail("a list entry that is not its device");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const common::IniFile objects =
      common::IniFile::FromText(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::vector<tarnwick::MapDevice> devices = tarnwick::ReadMapDevices(objects);
  for (const common::IniSection& section : objects.Sections()) {
    for (const auto& [key, value] : section.entries()) {
      CheckNumber(value, '.');
      CheckNumber(value, ',');
    }
  }
  for (const tarnwick::MapDevice& device : devices) {
    for (const double number : {device.marker.longitude, device.marker.latitude}) {
      if (!std::isfinite(number)) Fail("a position that is no number");
      const std::string written = tarnwick::FormatMapNumber(number, device.decimal_separator);
      if (tarnwick::ParseMapNumber(written, device.decimal_separator) != number)
        Fail("a position written back reads otherwise");
    }
  }
  CheckMarkers(devices);
  return 0;
}
