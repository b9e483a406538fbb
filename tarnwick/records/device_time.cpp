#include "tarnwick/records/device_time.h"

#include <chrono>

#include "common/calendar_seconds.h"

namespace tarnwick {
namespace {

// 1970-01-01 as a date-time value.
constexpr int kUnixEpochDays = 25569;
constexpr double kSecondsPerDay = 86400.0;
constexpr int kDeviceEpochYear = 2000;

}  // namespace

std::optional<DateTime> EncodeDateTime(const CivilDateTime& time) {
  using namespace std::chrono;
  const year_month_day date{year{time.year}, month{static_cast<unsigned>(time.month)},
                            day{static_cast<unsigned>(time.day)}};
  if (time.year < 1900 || time.year > 9999 || time.month < 1 || time.day < 1 || !date.ok()) {
    return std::nullopt;
  }
  if (time.hour < 0 || time.hour > 23 || time.minute < 0 || time.minute > 59 || time.second < 0 ||
      time.second > 59) {
    return std::nullopt;
  }
  const int days = sys_days(date).time_since_epoch().count() + kUnixEpochDays;
  const int seconds = (time.hour * 60 + time.minute) * 60 + time.second;
  return days + seconds / kSecondsPerDay;
}

CivilDateTime SplitDeviceTime(uint32_t seconds) {
  // The device counts like the monitor's calendar seconds, from year 0 of its own.
  const common::CalendarTime parts = common::FromCalendarSeconds(seconds);
  return {kDeviceEpochYear + parts.year,
          parts.month,
          parts.day,
          parts.hour,
          parts.minute,
          parts.second};
}

DateTime DecodeDeviceTime(uint32_t seconds) {
  return EncodeDateTime(SplitDeviceTime(seconds)).value_or(kZeroDateTime);
}

}  // namespace tarnwick
