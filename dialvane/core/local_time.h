#pragma once
// The wall-clock time of the machine as the operator reads it: the time stamps of the
// history records, the day a history file belongs to, and the time count of TimeTick.

#include <cstdint>

namespace dialvane {

struct LocalTime {
  int year = 2000;  // full year, e.g. 2026
  int month = 1;    // 1-12
  int day = 1;      // 1-31
  int hour = 0;
  int minute = 0;
  int second = 0;

  friend bool operator==(const LocalTime&, const LocalTime&) = default;
};

// The system clock in the local time zone.
LocalTime NowLocal();

// The monitor's time count of a local time: the calendar seconds of the two-digit
// year (year modulo 100), every month counted as 31 days.
std::uint32_t TimeTickCount(const LocalTime& time);

}  // namespace dialvane
