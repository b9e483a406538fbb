#pragma once
// Times as 100-ns units since the start of 1601 (the count of the modem's message
// table), and their calendar fields as a LocalTime (the count is already local). Pure
// arithmetic on the proleptic Gregorian calendar, no time zone.

#include <cstdint>
#include <optional>

#include "dialvane/core/local_time.h"

namespace dialvane {

inline constexpr std::int64_t kFileTimeUnitsPerSecond = 10'000'000;

// nullopt when the fields are no valid date and time (a 31st of April, hour 24, ...)
// or lie before 1601.
std::optional<std::int64_t> FileTimeFromFields(const LocalTime& fields);

// nullopt for a negative count.
std::optional<LocalTime> FieldsFromFileTime(std::int64_t file_time);

}  // namespace dialvane
