#pragma once
// The machine's own conversion of a message time from UTC to local time, with the zone
// rules (daylight saving included) that hold at that time.

#include <cstdint>
#include <optional>

namespace dialvane {

// A UtcToLocalFileTime for the inbox listing: 100-ns units since 1601, UTC in, local
// out; nullopt when the system cannot convert the time.
std::optional<std::int64_t> UtcToMachineLocal(std::int64_t utc_file_time);

}  // namespace dialvane
