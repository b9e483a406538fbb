#pragma once
// The job of "Get History": downloads a station's stored measurement history over a
// data call, one 1440-byte segment per request, redialling when the line is lost or a
// segment keeps failing, and hands the whole history to the monitor as one
// CallResults record (code 9), or reports code 10 when it could not be had. Dial
// failures, lost lines and bad segments on the way reach only the job log.

#include <cstdint>
#include <span>

#include "dialvane/core/command_language.h"
#include "dialvane/core/job_context.h"
#include "dialvane/modem/history_segments.h"
#include "dialvane/modem/modem_state.h"

namespace dialvane {

// Waits for the header of `segment` under the port timer the caller armed; the line
// going down and the timer end the wait. Answers the total the header announced (24
// or 48), or 0 with `failure` set.
std::uint32_t WaitSegmentHeader(JobContext& job, std::uint32_t segment, SegmentFailure& failure);

// Takes the segment's 1440 bytes into `place` and then its check byte, under the same
// deadline as the header. True when the check byte is right; otherwise `failure`.
bool WaitSegmentBody(JobContext& job, std::span<std::uint8_t> place, SegmentFailure& failure);

// `history` is the process's download buffer: segments already received stay there
// across redials of this job.
void GetHistory(JobContext& job, ModemState& modem, HistoryBuffer& history,
                const GetHistoryJob& command);

}  // namespace dialvane
