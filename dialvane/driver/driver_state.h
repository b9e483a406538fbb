#pragma once
// The driver's process-wide state: the events its threads hand over with, the command
// queues and the mailbox, the monitor link with its message numbers, and what the start
// learnt (the first port, the start directory). One object is built before any thread
// starts and lives until the process ends.

#include <atomic>
#include <cstdint>
#include <filesystem>

#include "common/clock.h"
#include "dialvane/core/command_mailbox.h"
#include "dialvane/core/command_queue.h"
#include "dialvane/serial/modem_port.h"
#include "dialvane/sync/event.h"
#include "monitorlink/link.h"
#include "monitorlink/names.h"

namespace dialvane {

struct DriverState {
  CEvent main_server_ready;  // the name registration is over
  CEvent local_exit;         // the operator ends the program
  CEvent monitor_exit;       // the monitor ends it
  CEvent low_level_done;     // the operator leaves low-level mode
  CEvent exit_ready;         // the monitor let the driver go, or no monitor
  // A stop signal came: the running job ends at its next wait (serial/job_stop.h).
  CEvent stop_jobs;

  CommandQueue low_level_queue{1};  // low-level console items
  CommandQueue command_queue{1};    // the operator's commands
  CommandMailbox mailbox{0};        // the monitor's commands

  // The monitor link and the numbers of the names. Written only by MainServer before it
  // sets main_server_ready, and read by the other threads only after that.
  monitorlink::MonitorLink link{0, common::Scaled(monitorlink::kDriverRegisterTimeout)};
  monitorlink::MessageNumbers numbers{monitorlink::kDriverNames};

  std::uint8_t port_index = 0;              // the first port is COM(index + 1)
  // The COM number of the port selected last, written by the port thread whenever it
  // selects one; the Port menu checks it.
  std::atomic<std::uint32_t> selected_port_number{1};
  // The port thread's port, once it is built: the low-level console's "Abort CALL"
  // drops its DTR line from the UI thread.
  std::atomic<ModemPort*> modem_port{nullptr};
  std::filesystem::path current_directory;  // where the program started
};

}  // namespace dialvane
