/*
 * Connects the main window to the monitor. Its endpoint hands each message to the window's own
 * thread through ProcessMessage, Serve runs that endpoint on a server thread, and OnMonitorBlock
 * turns ShowRequest, ExitRequest and ExitReady into the driver's events. StopServing and the
 * destructor both stop the endpoint and join the server thread when it can be joined.
 */
#include "dialvane/driver/main_window_link.h"

#include <chrono>
#include <optional>

#include "common/fatal.h"
#include "dialvane/sync/process_message.h"
#include "monitorlink/frame.h"

namespace dialvane {

MainWindowLink::MainWindowLink(MessageWindow& window, DriverState& state) : state_(state) {
  try {
    endpoint_ = std::make_unique<monitorlink::Endpoint>(
        [&window](const monitorlink::Message& message) -> std::optional<std::uint32_t> {
          // The window's own thread handles it, as with every window message.
          return static_cast<std::uint32_t>(ProcessMessage(
              window, message.code, message.wparam, reinterpret_cast<std::intptr_t>(&message)));
        });
  } catch (const std::exception&) {
    common::Fatal("Main Dialog creation failure");
  }
}

MainWindowLink::~MainWindowLink() {
  endpoint_->Stop();
  if (server_.joinable()) server_.join();
}

void MainWindowLink::Serve() {
  serving_ = true;
  server_ = std::thread([this] {
    endpoint_->ServeUntilStopped();
    serving_ = false;
  });
}

void MainWindowLink::StopServing(const std::function<void()>& pump) {
  endpoint_->Stop();
  // The block in hand may still wait for the UI thread to handle it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  // The caller pumps the UI thread while waiting, because the block in hand is answered only when
  // the UI thread processes it. Without pumping, this would wait out the full second.
  while (serving_ && std::chrono::steady_clock::now() < deadline) {
    pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // If the deadline passes with serving_ still true, the thread is left unjoined here, and the
  // destructor joins it later.
  if (!serving_ && server_.joinable()) server_.join();
}

bool MainWindowLink::OnMonitorBlock(const monitorlink::Message& message) {
  // Without a monitor the numbers mean nothing, even those obtained before a failure.
  if (!state_.link.has_monitor()) return false;
  const std::optional<std::size_t> name =
      state_.numbers.FindIncoming(message.tag, monitorlink::Receiver::kMain);
  if (!name) return false;
  switch (*name) {
    case monitorlink::kDriverShowRequest:
      return true;
    case monitorlink::kDriverExitRequest:
      state_.monitor_exit.Set();
      return false;
    case monitorlink::kDriverExitReady:
      state_.exit_ready.Set();
      return false;
    default:
      return false;
  }
}

void MainWindowLink::AskMonitorToExit(std::uint32_t wparam) {
  if (!state_.link.has_monitor()) return;
  const std::uint32_t number = state_.numbers.number(monitorlink::kDriverExitRequest);
  // The link and number are copied into a detached thread, so the send can wait on the monitor
  // without holding up the caller.
  const monitorlink::MonitorLink link = state_.link;
  std::thread([link, number, wparam] { link.SendToMonitor(number, {}, wparam); }).detach();
}

}  // namespace dialvane
