#pragma once
// FileManager: the body of the thread that owns the history files. It starts the port
// thread, makes sure the history folder exists, and files the job log as it arrives
// through the transit pipe until the stop byte; then it closes the archive, tells the
// monitor it is ready to exit, waits for the monitor's own ready, and asks the main
// window to end the message loop.

#include <functional>

#include "dialvane/core/history_writer.h"
#include "dialvane/core/transit_pipe.h"
#include "dialvane/serial/screen.h"
#include "dialvane/sync/event.h"

namespace dialvane {

struct FileManagerParts {
  // Created by the caller before the thread starts.
  TransitPipe* pipe = nullptr;
  HistoryWriter* writer = nullptr;
  // "\n\nFile Manager stopped." goes to Console::kLowLevel.
  Screen* screen = nullptr;
  // The caller's; its failure is the caller's fatal.
  std::function<void()> start_port_manager;
  // "ExitReady" to the monitor; the sender skips it in standalone operation.
  std::function<void()> send_exit_ready;
  // ExitReadyEvent, waited for without limit.
  CEvent* exit_ready = nullptr;
  // UM_QUITLOOP to the main window.
  std::function<void(bool close_failed)> quit_loop;
};

// Runs until the job log's stop byte has been handled and the steps of the stop are
// done, then returns, which ends the thread. Every part is required.
void FileManager(const FileManagerParts& parts);

}  // namespace dialvane
