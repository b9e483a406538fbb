#pragma once
// PrepareModem: the preamble of every modem job. It refuses while no port is open or
// the last initialisation failed; with `reset` it also hangs up and empties the line.

#include "dialvane/core/job_context.h"
#include "dialvane/modem/modem_state.h"

namespace dialvane {

// True when the job may use the modem. Every refusal is written to the job log.
bool PrepareModem(JobContext& job, const ModemState& modem, bool reset);

}  // namespace dialvane
