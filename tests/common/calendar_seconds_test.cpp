/*
 * Checks that calendar times turn into a second count in which every month has 31 days and every
 * year 372, counted from year zero. It also checks that turning the count back gives the same
 * fields, with the year taken modulo 100.
 */
#include "common/calendar_seconds.h"

#include <gtest/gtest.h>

namespace common {
namespace {

TEST(CalendarSeconds, CountsThirtyOneDayMonthsFromYearZero) {
  struct Case {
    CalendarTime time;
    uint32_t count;
  };
  const Case cases[] = {
      {{0, 1, 1, 0, 0, 0}, 0},
      {{0, 1, 1, 0, 0, 1}, 1},
      {{0, 1, 2, 0, 0, 0}, 86400},
      {{0, 2, 1, 0, 0, 0}, 31u * 86400},   // January counts 31 days
      {{0, 3, 1, 0, 0, 0}, 62u * 86400},   // and so does February
      {{1, 1, 1, 0, 0, 0}, 372u * 86400},  // a year is 372 days
      {{2026, 12, 13, 0, 7, 6}, ((((26u * 12 + 11) * 31 + 12) * 24 + 0) * 60 + 7) * 60 + 6},
      {{99, 12, 31, 23, 59, 59}, 100u * 372 * 86400 - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    // The 2026 case counts only 26 years, so the year enters the count modulo 100. A full century
    // of 372-day years, 100 * 372 * 86400 = 3,214,080,000 seconds, still fits in uint32_t.
    EXPECT_EQ(ToCalendarSeconds(c.time), c.count);
    const CalendarTime back = FromCalendarSeconds(c.count);
    // The count carries no century, so the year comes back as a value from 0 to 99, e.g. 26 for
    // 2026.
    EXPECT_EQ(back.year, c.time.year % 100);
    EXPECT_EQ(back.month, c.time.month);
    EXPECT_EQ(back.day, c.time.day);
    EXPECT_EQ(back.hour, c.time.hour);
    EXPECT_EQ(back.minute, c.time.minute);
    EXPECT_EQ(back.second, c.time.second);
  }
}

}  // namespace
}  // namespace common
