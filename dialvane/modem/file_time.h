#pragma once
// Times as 100-ns units since the start of 1601 (the count of the modem's message
// table), and their calendar fields. Pure arithmetic on the proleptic Gregorian
// calendar, no time zone.

#include <cstdint>
#include <optional>

namespace dialvane {

struct CalendarFields {
  int year = 1601;  // full year
  int month = 1;    // 1-12
  int day = 1;      // 1-31
  int hour = 0;
  int minute = 0;
  int second = 0;
};

inline constexpr std::int64_t kFileTimeUnitsPerSecond = 10'000'000;

// nullopt when the fields are no valid date and time (a 31st of April, hour 24, ...)
// or lie before 1601.
std::optional<std::int64_t> FileTimeFromFields(const CalendarFields& fields);

// nullopt for a negative count.
std::optional<CalendarFields> FieldsFromFileTime(std::int64_t file_time);

}  // namespace dialvane
