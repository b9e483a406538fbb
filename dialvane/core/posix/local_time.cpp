#include "dialvane/core/local_time.h"

#include <time.h>

#include <chrono>

#include "common/fatal.h"

namespace dialvane {

LocalTime NowLocal() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm fields{};
  // Only a clock beyond the range of the calendar fails here: an impossible state.
  if (localtime_r(&now, &fields) == nullptr) common::Fatal("Local time conversion failure");
  return LocalTime{fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday,
                   fields.tm_hour,        fields.tm_min,     fields.tm_sec};
}

}  // namespace dialvane
