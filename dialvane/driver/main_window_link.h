#pragma once
// MainWindowLink: the main window's side of the monitor link, whatever face the window
// has. It owns the endpoint the monitor sends ShowRequest, ExitRequest and ExitReady to
// (each block handled by the window's procedure on its UI thread), reads those blocks,
// and sends the monitor the window's own ExitRequest.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "dialvane/driver/driver_state.h"
#include "dialvane/sync/ui_thread.h"
#include "monitorlink/transport.h"

namespace dialvane {

class MainWindowLink {
 public:
  // Opens the endpoint; a failure is fatal. Blocks reach `window` once Serve() has been
  // called, as kWmCopyData messages whose lParam points at the monitorlink::Message.
  MainWindowLink(MessageWindow& window, DriverState& state);
  // Stops serving; the UI thread must not be blocked meanwhile.
  ~MainWindowLink();

  MainWindowLink(const MainWindowLink&) = delete;
  MainWindowLink& operator=(const MainWindowLink&) = delete;

  std::uint32_t Handle() const { return endpoint_->handle(); }

  void Serve();
  // UI thread, after the loop: lets the block in hand be answered (`pump` runs the UI
  // thread's pending work) and takes no more. Gives up after a second if the answer
  // cannot go out.
  void StopServing(const std::function<void()>& pump);

  // UI thread: a block from the monitor. ExitRequest and ExitReady set their events;
  // the answer is true for ShowRequest, which the face carries out. Standalone, or for
  // a name the window does not take, nothing happens.
  bool OnMonitorBlock(const monitorlink::Message& message);

  // Sends the monitor "ExitRequest" with `wparam` (1 from File, Exit; 0 when the window
  // is closed) from a thread of its own: the monitor answers with a block to this window
  // before the send returns, so the UI thread must not wait for it. Standalone: nothing.
  void AskMonitorToExit(std::uint32_t wparam);

 private:
  DriverState& state_;
  std::unique_ptr<monitorlink::Endpoint> endpoint_;
  std::thread server_;
  std::atomic<bool> serving_{false};
};

}  // namespace dialvane
