#include "dialvane/modem/local_file_time.h"

#include <time.h>

#include "dialvane/modem/file_time.h"

namespace dialvane {

std::optional<std::int64_t> UtcToMachineLocal(std::int64_t utc_file_time) {
  // Seconds from 1601 to 1970.
  constexpr std::int64_t kUnixEpoch = 11644473600;
  if (utc_file_time < 0) return std::nullopt;
  const std::int64_t seconds = utc_file_time / kFileTimeUnitsPerSecond;
  const std::int64_t fraction = utc_file_time % kFileTimeUnitsPerSecond;
  const time_t utc = static_cast<time_t>(seconds - kUnixEpoch);
  struct tm fields {};
  if (localtime_r(&utc, &fields) == nullptr) return std::nullopt;
  const auto local = FileTimeFromFields({fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday,
                                         fields.tm_hour, fields.tm_min,
                                         // A leap second counts as the one before it.
                                         fields.tm_sec > 59 ? 59 : fields.tm_sec});
  if (!local) return std::nullopt;
  return *local + fraction;
}

}  // namespace dialvane
