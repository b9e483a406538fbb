#pragma once
// What stands in for the operator when the driver runs headless: the lines of standard
// input are the command line of the main window, and the signals that ask a service to
// stop (SIGTERM, SIGINT, SIGHUP) are the request to close the main window.

#include "dialvane/driver/exit_signals.h"
#include "dialvane/driver/headless_main_window.h"
#include "dialvane/sync/event.h"
#include "dialvane/sync/queue_ui_thread.h"
#include "dialvane/sync/ui_thread.h"

namespace dialvane {

// Starts a thread that turns each exit signal into a close request to `window`, and
// then signals `stop_jobs`: whoever sent the signal (a service manager) waits only so
// long, so the running job ends at its next wait instead of running to its end.
void WatchExitSignals(MessageWindow& window, CEvent& stop_jobs);

// Starts a thread that posts each line of standard input (UTF-8, taken to
// Windows-1251) as a typed command, and tells the window when the input ends.
void ReadTypedCommands(QueueUiThread& ui, HeadlessMainWindow& window);

}  // namespace dialvane
