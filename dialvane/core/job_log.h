#pragma once
// The job log as the driver's workers see it: a byte stream. Its bytes travel to the
// history writer, which stamps and files each record; "\n" followed by 0x01 starts a
// new time-stamped record and a 0 byte stops the writer.

#include <functional>
#include <string_view>

namespace dialvane {

// Writes bytes to the job log.
using JobLogWriter = std::function<void(std::string_view bytes)>;

// Ends a job's part of the log: the next log line starts a new time-stamped record.
inline constexpr std::string_view kNewRecord{"\n\x01", 2};

// Stops the history writer once it has filed everything before it.
inline constexpr std::string_view kStopWriter{"\0", 1};

}  // namespace dialvane
