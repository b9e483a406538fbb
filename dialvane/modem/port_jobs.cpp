#include "dialvane/modem/port_jobs.h"

namespace dialvane {

void SelectPortAndInitModem(PortIo& port, ModemInitializer& initializer, std::uint8_t index) {
  if (port.OpenPort(index)) initializer.Run(port);
}

void InitModemOnPort(PortIo& port, ModemInitializer& initializer) {
  if (port.IdlePortForInit()) initializer.Run(port);
}

}  // namespace dialvane
