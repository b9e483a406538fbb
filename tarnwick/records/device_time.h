#pragma once
// Date-time values as the records and the database carry them, and the device clock's
// own count. A date-time value is a number of days since 1899-12-30 whose fraction is
// the time of day; 0 is the zero date-time, which stands for "no valid time".

#include <cstdint>
#include <optional>

namespace tarnwick {

using DateTime = double;

inline constexpr DateTime kZeroDateTime = 0.0;

struct CivilDateTime {
  int year = 1899;
  int month = 12;
  int day = 30;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// The date-time value of a calendar date and time; nothing when the parts are no real
// date and time or the date lies outside the years 1900 to 9999.
std::optional<DateTime> EncodeDateTime(const CivilDateTime& time);

// The parts of a device time: seconds since the start of 2000 in the device's calendar,
// where every month has 31 days and every year 12 such months.
CivilDateTime SplitDeviceTime(uint32_t seconds);

// The date-time value of a device time, or the zero date-time when its day does not
// exist in the real calendar (a 31st of a shorter month, February 29 of a common year,
// February 30 and 31).
DateTime DecodeDeviceTime(uint32_t seconds);

}  // namespace tarnwick
