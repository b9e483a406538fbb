#pragma once
// The main window when the driver runs without a display. It has no face, but it does
// the main window's work: it is the window the monitor sends ShowRequest, ExitRequest
// and ExitReady to, it posts the operator's typed commands (read from standard input)
// and takes their replies, it turns a request to close into the program's exit, and it
// ends the message loop when the history writer has stopped.

#include <cstdint>
#include <string>

#include "dialvane/driver/driver_state.h"
#include "dialvane/driver/main_window_link.h"
#include "dialvane/sync/queue_ui_thread.h"
#include "dialvane/sync/ui_thread.h"

namespace dialvane {

class HeadlessMainWindow final : public MessageWindow {
 public:
  // Opens the window's link endpoint; a failure is fatal. Messages from the monitor are
  // handled once Serve() has been called, on the UI thread.
  HeadlessMainWindow(QueueUiThread& ui, DriverState& state);
  // Stops serving the monitor; the UI thread must not be blocked meanwhile.
  ~HeadlessMainWindow() override = default;

  // Starts handing the monitor's messages to the UI thread.
  void Serve() { link_.Serve(); }
  // UI thread, after the loop: lets the monitor's message in hand be answered and takes
  // no more. Gives up after a second if the answer cannot go out.
  void StopServing();

  std::intptr_t Procedure(std::uint32_t message, std::uintptr_t wParam,
                          std::intptr_t lParam) override;
  UiThread& Owner() const override { return ui_; }
  std::uint32_t Handle() const override { return link_.Handle(); }

  // UI thread: a line typed by the operator (Windows-1251), posted on CommandQueue with
  // this window to reply to. Leading blanks are dropped; a blank line posts nothing.
  void PostTypedCommand(const std::string& line);
  // UI thread: the operator has nothing more to type. Once every typed command has run,
  // the program ends as if the operator had chosen Exit.
  void InputEnded();

  // The wParam of the message that ended the loop: 1 when closing the history file failed.
  std::uintptr_t quit_code() const { return quit_code_; }

 private:
  void OnCommandDone(std::uintptr_t text, std::intptr_t result_and_tag);
  void Close();
  void ShowExitWait();

  QueueUiThread& ui_;
  DriverState& state_;
  MainWindowLink link_;
  int typed_commands_running_ = 0;
  bool input_ended_ = false;
  std::uintptr_t quit_code_ = 0;
};

}  // namespace dialvane
