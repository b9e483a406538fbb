/*
 * Packs a calendar time into one mixed-radix count and unpacks it again, each field a digit with
 * its own base: 12 months, 31 days, 24 hours, 60 minutes, 60 seconds.
 */
#include "common/calendar_seconds.h"

namespace common {

uint32_t ToCalendarSeconds(const CalendarTime& t) {
  const uint32_t yy = static_cast<uint32_t>(t.year % 100);
  uint32_t count = yy * 12 + static_cast<uint32_t>(t.month - 1);
  count = count * 31 + static_cast<uint32_t>(t.day - 1);
  count = count * 24 + static_cast<uint32_t>(t.hour);
  count = count * 60 + static_cast<uint32_t>(t.minute);
  return count * 60 + static_cast<uint32_t>(t.second);
}

CalendarTime FromCalendarSeconds(uint32_t count) {
  CalendarTime t;
  t.second = static_cast<int>(count % 60);
  count /= 60;
  t.minute = static_cast<int>(count % 60);
  count /= 60;
  t.hour = static_cast<int>(count % 24);
  count /= 24;
  t.day = static_cast<int>(count % 31) + 1;
  count /= 31;
  t.month = static_cast<int>(count % 12) + 1;
  // The year is whatever remains, not reduced modulo 100; count 372×86400 unpacks to year 1, month
  // 1, day 1.
  t.year = static_cast<int>(count / 12);
  return t;
}

}  // namespace common
