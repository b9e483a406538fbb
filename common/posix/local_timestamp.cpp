/*
 * Formats a moment, cut to whole seconds, as this host's local time in RFC 3339 form, with a colon
 * in the offset.
 */
#include "common/local_timestamp.h"

#include <time.h>

#include <string>
#include <string_view>

namespace common {

std::string LocalTimestamp(std::chrono::system_clock::time_point time) {
  const time_t seconds =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
  struct tm fields {};
  if (localtime_r(&seconds, &fields) == nullptr) return "1970-01-01T00:00:00+00:00";
  char text[40];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &fields);
  const std::string_view stamp(text, length);
  // strftime writes the offset as +0300; RFC 3339 wants +03:00.
  if (stamp.size() != 24) return std::string(stamp);
  // Example: "2026-05-01T12:03:04+0300" has 24 characters; its first 22, then ":", then "00" give
  // "2026-05-01T12:03:04+03:00".
  return std::string(stamp.substr(0, 22)) + ":" + std::string(stamp.substr(22));
}

}  // namespace common
