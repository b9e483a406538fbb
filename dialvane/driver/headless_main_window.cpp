#include "dialvane/driver/headless_main_window.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>

#include "common/clock.h"
#include "common/cp1251.h"
#include "common/fatal.h"
#include "dialvane/driver/window_messages.h"
#include "dialvane/sync/process_message.h"
#include "monitorlink/frame.h"

namespace dialvane {

HeadlessMainWindow::HeadlessMainWindow(QueueUiThread& ui, DriverState& state)
    : ui_(ui), state_(state) {
  try {
    endpoint_ = std::make_unique<monitorlink::Endpoint>(
        [this](const monitorlink::Message& message) -> std::optional<std::uint32_t> {
          // The window's own thread handles it, as with every window message.
          return static_cast<std::uint32_t>(ProcessMessage(
              *this, message.code, message.wparam, reinterpret_cast<std::intptr_t>(&message)));
        });
  } catch (const std::exception&) {
    common::Fatal("Main Dialog creation failure");
  }
}

HeadlessMainWindow::~HeadlessMainWindow() {
  endpoint_->Stop();
  if (server_.joinable()) server_.join();
}

void HeadlessMainWindow::Serve() {
  serving_ = true;
  server_ = std::thread([this] {
    endpoint_->ServeUntilStopped();
    serving_ = false;
  });
}

void HeadlessMainWindow::StopServing() {
  endpoint_->Stop();
  // The message in hand may still wait for this thread to handle it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (serving_ && std::chrono::steady_clock::now() < deadline) {
    ui_.RunPending();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!serving_) server_.join();
}

std::intptr_t HeadlessMainWindow::Procedure(std::uint32_t message, std::uintptr_t wParam,
                                            std::intptr_t lParam) {
  switch (message) {
    case monitorlink::kWmCopyData:
      return OnMonitorBlock(*reinterpret_cast<const monitorlink::Message*>(lParam));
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

std::intptr_t HeadlessMainWindow::OnMonitorBlock(const monitorlink::Message& message) {
  // Without a monitor the numbers mean nothing, even those obtained before a failure.
  if (!state_.link.has_monitor()) return 0;
  const std::optional<std::size_t> name =
      state_.numbers.FindIncoming(message.tag, monitorlink::Receiver::kMain);
  if (!name) return 0;
  switch (*name) {
    case monitorlink::kDriverShowRequest:
      // Nothing to show without a display.
      break;
    case monitorlink::kDriverExitRequest:
      state_.monitor_exit.Set();
      break;
    case monitorlink::kDriverExitReady:
      state_.exit_ready.Set();
      break;
    default:
      break;
  }
  return 0;
}

void HeadlessMainWindow::PostTypedCommand(const std::string& line) {
  const std::size_t start = line.find_first_not_of(' ');
  if (start == std::string::npos) return;
  const std::string text = line.substr(start);
  // Ours until the reply hands it back.
  char* posted = new char[text.size() + 1];
  std::memcpy(posted, text.c_str(), text.size() + 1);
  ++typed_commands_running_;
  state_.command_queue.Post(posted, this, kUmCommandDone, kCommandLineTag);
}

void HeadlessMainWindow::OnCommandDone(std::uintptr_t text, std::intptr_t result_and_tag) {
  const char* posted = reinterpret_cast<const char*>(text);
  if ((result_and_tag & 0xFFFF) == 0) {
    // The command line would flash red and keep the text; here the operator is told.
    const std::string line =
        "Dialvane: command not recognised: " + common::Cp1251ToUtf8(posted) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  delete[] posted;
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
  // The monitor decides: it answers with its own ExitRequest. The send waits for the
  // monitor, which may send to this window meanwhile, so the UI thread does not wait.
  const std::uint32_t number = state_.numbers.number(monitorlink::kDriverExitRequest);
  const monitorlink::MonitorLink link = state_.link;
  std::thread([link, number] { link.SendToMonitor(number, {}, 0); }).detach();
}

void HeadlessMainWindow::ShowExitWait() {
  // The exit-wait window stays up until the program ends: the port thread stops at its
  // next wait and the history writer ends the loop after it.
  state_.local_exit.Set();
}

}  // namespace dialvane
