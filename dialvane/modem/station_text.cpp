/*
 * Formats a station for log lines and commands: the number as "+" and digits, and an optional name
 * wrapped in "  (  " and "  )".
 */
#include "dialvane/modem/station_text.h"

#include <cstdio>

namespace dialvane {

std::string StationNumberText(std::uint64_t number) {
  char text[24];
  const int length =
      std::snprintf(text, sizeof text, "+%llu", static_cast<unsigned long long>(number));
  return std::string(text, static_cast<std::size_t>(length));
}

std::string StationNameSuffix(const std::optional<std::string>& name) {
  if (!name) return {};
  std::string_view shown = *name;
  // Bytes below 33 are the space and control characters, so "North \r" shows as "  (  North  )".
  while (!shown.empty() && static_cast<unsigned char>(shown.back()) < 33)
    shown.remove_suffix(1);
  std::string suffix = "  (  ";
  suffix += shown;
  return suffix + "  )";
}

}  // namespace dialvane
