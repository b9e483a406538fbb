/*
 * Copies a local time field by field into a calendar time and counts its calendar seconds; only
 * the last two digits of the year are kept, so 2026 becomes 26.
 */
#include "dialvane/core/local_time.h"

#include "common/calendar_seconds.h"

namespace dialvane {

std::uint32_t TimeTickCount(const LocalTime& time) {
  common::CalendarTime calendar;
  calendar.year = time.year % 100;
  calendar.month = time.month;
  calendar.day = time.day;
  calendar.hour = time.hour;
  calendar.minute = time.minute;
  calendar.second = time.second;
  return common::ToCalendarSeconds(calendar);
}

}  // namespace dialvane
