#pragma once
// StartPortManager: builds what the port thread works with (the port, the modem state,
// the command processor with the jobs of this build) and starts the thread, which runs
// PortManager on the process-wide queues and events.

#include "dialvane/core/monitor_reports.h"
#include "dialvane/driver/driver_state.h"
#include "dialvane/driver/status_board.h"
#include "dialvane/serial/port_config.h"
#include "dialvane/serial/screen.h"

namespace dialvane {

// The objects live until the process ends. A thread that cannot start is fatal:
// "PortManager creation failure". The port thread tells `status` of the port, the
// modem and every job.
void StartPortManager(DriverState& state, Screen& screen, const PortConfig& config,
                      const MonitorReports& reports, DriverStatusBoard& status);

}  // namespace dialvane
