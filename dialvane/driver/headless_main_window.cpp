#include "dialvane/driver/headless_main_window.h"

#include <chrono>
#include <cstdio>

#include "common/clock.h"
#include "common/cp1251.h"
#include "dialvane/driver/window_messages.h"
#include "dialvane/sync/process_message.h"
#include "monitorlink/frame.h"

namespace dialvane {

HeadlessMainWindow::HeadlessMainWindow(QueueUiThread& ui, DriverState& state)
    : ui_(ui), state_(state), link_(*this, state) {}

void HeadlessMainWindow::StopServing() {
  link_.StopServing([this] { ui_.RunPending(); });
}

std::intptr_t HeadlessMainWindow::Procedure(std::uint32_t message, std::uintptr_t wParam,
                                            std::intptr_t lParam) {
  switch (message) {
    case monitorlink::kWmCopyData:
      // ShowRequest: there is nothing to show without a display.
      link_.OnMonitorBlock(*reinterpret_cast<const monitorlink::Message*>(lParam));
      return 0;
    case kUmQuitLoop:
      // The loop ends a moment after this message has been answered (timer 1, 11 ms),
      // so the history writer's send and the monitor's last one return first.
      quit_code_ = wParam;
      ui_.Post([this] {
        common::Sleep(std::chrono::milliseconds(11));
        ui_.Quit();
      });
      return 0;
    case kUmCommandDone:
      OnCommandDone(wParam, lParam);
      return 0;
    case kWmClose:
      Close();
      return 0;
    default:
      return 0;
  }
}

void HeadlessMainWindow::PostTypedCommand(const std::string& line) {
  const std::size_t start = line.find_first_not_of(' ');
  if (start == std::string::npos) return;
  const std::string text = line.substr(start);
  char* posted = NewCommandText(text);
  ++typed_commands_running_;
  state_.command_queue.Post(posted, this, kUmCommandDone, kCommandLineTag);
}

void HeadlessMainWindow::OnCommandDone(std::uintptr_t text, std::intptr_t result_and_tag) {
  const char* posted = reinterpret_cast<const char*>(text);
  // A job that a stop signal cut short is answered 0 too; the job log says why.
  if ((result_and_tag & 0xFFFF) == 0 && !state_.stop_jobs.Test()) {
    // The command line would flash red and keep the text; here the operator is told.
    const std::string line =
        "Dialvane: command not recognised: " + common::Cp1251ToUtf8(posted) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  FreeCommandText(posted);
  --typed_commands_running_;
  if (input_ended_ && typed_commands_running_ == 0) ShowExitWait();
}

void HeadlessMainWindow::InputEnded() {
  input_ended_ = true;
  if (typed_commands_running_ == 0) ShowExitWait();
}

void HeadlessMainWindow::Close() {
  if (!state_.link.has_monitor()) {
    ShowExitWait();
    return;
  }
  // The monitor decides: it answers with its own ExitRequest.
  link_.AskMonitorToExit(0);
}

void HeadlessMainWindow::ShowExitWait() {
  // The exit-wait window stays up until the program ends: the port thread stops at its
  // next wait and the history writer ends the loop after it.
  state_.local_exit.Set();
}

}  // namespace dialvane
