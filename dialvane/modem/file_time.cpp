/*
 * Converts between calendar fields and a count of 100-ns units since 1601. The conversion passes
 * through std::chrono's day count since 1970, shifted by the fixed number of days between the two
 * starts. Neither direction applies a time zone.
 */
#include "dialvane/modem/file_time.h"

#include <chrono>

namespace dialvane {
namespace {

// Days from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kDaysFrom1601To1970 = 134774;
constexpr std::int64_t kSecondsPerDay = 86400;

}  // namespace

std::optional<std::int64_t> FileTimeFromFields(const LocalTime& fields) {
  using namespace std::chrono;
  const year_month_day date{year{fields.year}, month{static_cast<unsigned>(fields.month)},
                            day{static_cast<unsigned>(fields.day)}};
  // A month above 12 or a day beyond the month's length fails date.ok(). Years outside 1601 to
  // 30000 are refused even where chrono would accept them.
  if (fields.year < 1601 || fields.year > 30000 || fields.month < 1 || fields.day < 1 || !date.ok())
    return std::nullopt;
  if (fields.hour < 0 || fields.hour > 23 || fields.minute < 0 || fields.minute > 59 ||
      fields.second < 0 || fields.second > 59)
    return std::nullopt;
  // For example, 1970-01-01 has a sys_days count of 0, so day_count becomes 134774 and the result
  // is 134774 * 86400 * 10^7 units.
  const std::int64_t day_count = sys_days{date}.time_since_epoch().count() + kDaysFrom1601To1970;
  const std::int64_t seconds =
      day_count * kSecondsPerDay + fields.hour * 3600 + fields.minute * 60 + fields.second;
  return seconds * kFileTimeUnitsPerSecond;
}

std::optional<LocalTime> FieldsFromFileTime(std::int64_t file_time) {
  using namespace std::chrono;
  if (file_time < 0) return std::nullopt;
  // Division truncates, so units below one second are dropped. Because the count is not negative
  // here, both the day count and the remainder within the day stay non-negative.
  const std::int64_t seconds = file_time / kFileTimeUnitsPerSecond;
  const std::int64_t day_count = seconds / kSecondsPerDay;
  const std::int64_t in_day = seconds % kSecondsPerDay;
  // Subtracting the offset maps day 134774 back to 1970-01-01, and day 0 to 1601-01-01.
  const year_month_day date{sys_days{std::chrono::days{day_count - kDaysFrom1601To1970}}};
  LocalTime fields;
  fields.year = static_cast<int>(date.year());
  fields.month = static_cast<int>(static_cast<unsigned>(date.month()));
  fields.day = static_cast<int>(static_cast<unsigned>(date.day()));
  fields.hour = static_cast<int>(in_day / 3600);
  fields.minute = static_cast<int>(in_day / 60 % 60);
  fields.second = static_cast<int>(in_day % 60);
  return fields;
}

}  // namespace dialvane
