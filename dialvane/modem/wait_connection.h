#pragma once
// WaitConnection: the wait for the modem's answer to the dial command, shared by the
// data call, the history download and the program load.

#include <cstdint>

#include "dialvane/core/job_context.h"
#include "dialvane/modem/modem_state.h"

namespace dialvane {

// How long the modem may take to answer a dial command.
inline constexpr std::uint32_t kDialResultLimitMs = 60000;

// Reads the modem's answer within `limit_ms` and sets modem.connected. A CONNECT with
// one of the speeds the stations use switches DSR flow control on and then counts only
// when DSR is on. The outcome goes to the job log; a failure is also reported to the
// monitor with CallResults when `number` is not 0 (callers that report on their own,
// or not at all, pass 0).
void WaitConnection(JobContext& job, ModemState& modem, std::uint32_t limit_ms,
                    std::uint64_t number);

}  // namespace dialvane
