#pragma once
// PortManager: the body of the port thread. It opens the port and initialises the modem, then
// waits on everything that can need it (the exit events, line changes, incoming
// characters, the operator's queues and the monitor's mailbox) and runs each
// command to its end before it looks at the next. In low-level mode it serves only
// the low-level console until the operator ends that mode; commands wait meanwhile.

#include <cstdint>
#include <functional>

#include "dialvane/core/command_mailbox.h"
#include "dialvane/core/command_queue.h"
#include "dialvane/core/job_log.h"
#include "dialvane/serial/modem_port.h"
#include "dialvane/sync/event.h"

namespace dialvane {

// Runs one command text: ProcessCommand.
using CommandHandler = std::function<std::uint16_t(const char* text, std::uint32_t request,
                                                   std::uint8_t source, std::uint16_t tag)>;

struct PortManagerParts {
  ModemPort* port = nullptr;
  CEvent* local_exit = nullptr;             // the operator ends the program
  CEvent* monitor_exit = nullptr;           // the monitor ends it
  // The operator leaves low-level mode; reset by whoever posts a low-level item.
  CEvent* low_level_done = nullptr;
  CommandQueue* command_queue = nullptr;    // the operator's commands
  CommandQueue* low_level_queue = nullptr;  // low-level console items
  CommandMailbox* mailbox = nullptr;        // the monitor's commands
  CommandHandler process_command;
  // Where the thread writes its own lines: its start and its stop.
  JobLogWriter job_log;
  // Selects the first port (the port's port_index) when the thread starts.
  std::function<void(std::uint8_t index)> select_port;
};

// The frame colours of the low-level console: flashing while low-level mode begins,
// and the resting colour when it ends.
inline constexpr Colour kFrameFlashDark = 0x000000;
inline constexpr Colour kFrameFlashLight = 0x8080FF;
inline constexpr Colour kFrameResting = 0x78783C;

// The thread body; returns when an exit event stopped it.
void PortManager(const PortManagerParts& parts);

}  // namespace dialvane
