#pragma once
// MainServer: the thread that owns the command window. It learns the monitor from the
// command line and registers the driver's names (or decides to run on its own), tells
// the entry thread the mode is settled, starts MessageRequestor, and from then on
// serves the command window for ever: one command at a time, each answered with its
// result once its job has run.

#include <string>

#include "dialvane/driver/driver_state.h"
#include "monitorlink/transport.h"

namespace dialvane {

struct MainServerParts {
  DriverState* state = nullptr;
  // The command line as the monitor gives it: the words after the program's own options.
  std::string command_line;
  // The main window, which receives ShowRequest, ExitRequest and ExitReady.
  monitorlink::WindowHandle main_window = 0;
};

// The thread body; never returns.
[[noreturn]] void MainServer(MainServerParts parts);

// The thread body of MessageRequestor: every 10000 ms, "Get messages" to the command
// window along the monitor's own path, waiting its turn like any command. Never returns.
[[noreturn]] void MessageRequestor(monitorlink::WindowHandle command_window);

}  // namespace dialvane
