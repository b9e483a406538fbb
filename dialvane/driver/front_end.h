#pragma once
// FrontEnd: the face the driver shows its operator. The windows of the Qt front end
// are one; headless mode (HeadlessFrontEnd) is the other. RunDriver builds the program
// around whichever it has: the front end owns the UI thread and its loop, the main
// window, the screen that the worker threads write to and the archive error window.

#include <cstdint>
#include <memory>

#include "dialvane/core/history_writer.h"
#include "dialvane/driver/driver_options.h"
#include "dialvane/driver/driver_state.h"
#include "dialvane/serial/port_config.h"
#include "dialvane/serial/screen.h"
#include "dialvane/sync/ui_thread.h"

namespace dialvane {

// What a front end is built over.
struct FrontEndParts {
  DriverState& state;
  const DriverOptions& options;
  const PortConfig& config;
  // The standard output the program started with, for --echo; negative when none.
  int original_output;
};

class FrontEnd {
 public:
  virtual ~FrontEnd() = default;

  // Builds the windows, all hidden, over the process-wide state, and starts serving the
  // monitor's blocks to the main window. Called once, on the UI thread, before any
  // worker thread starts.
  virtual void Build(const FrontEndParts& parts) = 0;

  // Valid after Build.
  virtual MessageWindow& MainWindow() = 0;
  virtual Screen& WorkerScreen() = 0;
  virtual ArchiveErrorWindow& ArchiveError() = 0;

  // The operator's turn, once the mode is known: standalone, the main window is shown
  // (with the tray icon where there is a tray); under the monitor it waits for
  // ShowRequest.
  virtual void Start(bool standalone) = 0;
  // Runs the UI thread's loop until the history writer ends it; answers the
  // archive-error flag the loop ended with (1: closing the history file failed).
  virtual std::uintptr_t RunMessageLoop() = 0;
  // After the loop: the tray icon goes, the exit-wait window, the low-level console
  // window and the main window are hidden in this order, and the main window takes
  // no more blocks from the monitor.
  virtual void AfterLoop() = 0;
};

// Opens the windows when there is a display to show them on; nullptr otherwise (after
// saying why on standard error). `argc` and `argv` must outlive the front end.
using WindowedFrontEndFactory = std::unique_ptr<FrontEnd> (*)(int& argc, char** argv);

}  // namespace dialvane
