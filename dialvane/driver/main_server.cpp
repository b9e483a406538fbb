/*
 * Runs the command window's thread. It creates the window's endpoint, registers with the monitor
 * named on the command line or falls back to running alone, sets main_server_ready, then serves
 * commands without end. A detached MessageRequestor sends "Get messages" to the same window every
 * ten seconds with a blocking send, so each request queues behind real commands.
 */
#include "dialvane/driver/main_server.h"

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "common/clock.h"
#include "common/fatal.h"
#include "dialvane/core/command_window.h"
#include "monitorlink/frame.h"

namespace dialvane {
namespace {

using namespace std::chrono_literals;

// A blocking send that waits for as long as the command takes.
constexpr std::chrono::nanoseconds kNoTimeLimit = std::chrono::hours(24 * 365 * 50);

constexpr std::uint8_t kGetMessages[] = "Get messages";
// Twelve letters plus the terminating zero, which the send carries with the text.
static_assert(sizeof kGetMessages == 13, "the text travels with its terminating zero");

// Registration as one guarded block: any failure leaves the program on its own, with
// the numbers obtained so far never used.
void Register(DriverState& state, const std::string& command_line,
              monitorlink::WindowHandle command_window, monitorlink::WindowHandle main_window) {
  const std::optional<monitorlink::WindowHandle> monitor =
      monitorlink::ParseDriverCommandLine(command_line);
  bool registered = false;
  if (monitor) {
    state.link =
        monitorlink::MonitorLink(*monitor, common::Scaled(monitorlink::kDriverRegisterTimeout));
    registered = state.numbers.RegisterAll(state.link, [&](monitorlink::Receiver receiver) {
      switch (receiver) {
        case monitorlink::Receiver::kCommand:
          return command_window;
        case monitorlink::Receiver::kMain:
          return main_window;
        case monitorlink::Receiver::kNone:
          break;
      }
      // kNone, and any value outside the enumerators, gets the null handle 0.
      return monitorlink::WindowHandle{0};
    });
  }
  // Covers both a command line naming no monitor and a failed registration. The link is forgotten
  // and exit_ready is set at once, since no monitor will send ExitReady for FileManager to wait
  // on.
  if (!registered) {
    state.link.Forget();
    state.exit_ready.Set();
  }
}

}  // namespace

void MainServer(MainServerParts parts) {
  DriverState& state = *parts.state;
  std::unique_ptr<monitorlink::Endpoint> command_window;
  try {
    command_window = std::make_unique<monitorlink::Endpoint>(
        [&state](const monitorlink::Message& message) -> std::optional<std::uint32_t> {
          return CommandWindowProcedure(message, state.mailbox);
        });
  } catch (const std::exception&) {
    common::Fatal("MainServer() failure #1");
  }
  Register(state, parts.command_line, command_window->handle(), parts.main_window);
  state.main_server_ready.Set();

  try {
    std::thread(MessageRequestor, command_window->handle()).detach();
  } catch (const std::system_error&) {
    common::Fatal("MessageRequestor creation failure");
  }
  // ServeUntilStopped is called again each time it returns, so this thread never ends.
  for (;;)
    command_window->ServeUntilStopped();
}

void MessageRequestor(monitorlink::WindowHandle command_window) {
  for (;;) {
    monitorlink::SendToWindow(command_window, monitorlink::kWmCopyData, 0, 0, kGetMessages,
                              kNoTimeLimit);
    common::Sleep(10000ms);
  }
}

}  // namespace dialvane
