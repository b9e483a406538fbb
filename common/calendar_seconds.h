#pragma once
// The time count of the monitor's records: seconds since the start of a year 00, with
// every month counted as 31 days and every year as 372 days.

#include <cstdint>

namespace common {

struct CalendarTime {
  int year = 0;  // two digits, 0-99 (the year modulo 100)
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// ((((yy × 12 + month − 1) × 31 + day − 1) × 24 + hour) × 60 + minute) × 60 + second,
// with yy the year modulo 100.
uint32_t ToCalendarSeconds(const CalendarTime& time);

// The fields a count stands for. Counts beyond year 99 give years above 99.
CalendarTime FromCalendarSeconds(uint32_t count);

}  // namespace common
