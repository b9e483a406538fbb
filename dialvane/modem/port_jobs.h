#pragma once
// The jobs of "Select Port" and "Init Modem": the port layer opens or idles the port,
// and the modem initialisation then brings the modem on it into its working state.
// Without an initializer (tools and tests that drive the port alone) the port is set
// to the working configuration instead.

#include <cstdint>

#include "dialvane/core/job_context.h"
#include "dialvane/modem/init_modem.h"

namespace dialvane {

// Selects COM(index + 1) and initialises the modem on it; a port that does not open
// is logged and reported, and nothing more is done.
void SelectPortAndInitModem(JobContext& job, ModemInitializer* initializer, std::uint8_t index);

// Initialises the modem on the selected port again; without a port, says so and
// reports it.
void InitModemOnPort(JobContext& job, ModemInitializer* initializer);

}  // namespace dialvane
