#pragma once
// Time stamps that people and programs both read: the local date and time with the
// zone's offset from UTC.

#include <chrono>
#include <string>

namespace common {

// "2026-05-01T12:03:04+03:00" (RFC 3339, whole seconds) in the local time zone.
std::string LocalTimestamp(std::chrono::system_clock::time_point time);

}  // namespace common
