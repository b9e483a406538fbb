#pragma once
// The jobs of "Select Port" and "Init Modem": the port layer opens or idles the port,
// and the modem initialisation then brings the modem on it into its working state.

#include <cstdint>

#include "dialvane/modem/init_modem.h"
#include "dialvane/serial/port_io.h"

namespace dialvane {

// Selects COM(index + 1) and initialises the modem on it; a port that does not open
// is logged and reported, and nothing more is done.
void SelectPortAndInitModem(PortIo& port, ModemInitializer& initializer, std::uint8_t index);

// Initialises the modem on the selected port again.
void InitModemOnPort(PortIo& port, ModemInitializer& initializer);

}  // namespace dialvane
