// A small satellite for the link's end-to-end tests and the demo. It learns the
// monitor's window the way each program does, registers that program's names in
// order, and answers like a satellite would:
//   driver form ("VelmoraMonitor <handle>"): a command window that takes any tag and
//     validates the text as the driver does; a valid command is answered with its
//     length, after a TimeTick (and for a text starting with "Call", a Connection
//     record carrying the request number) has been sent to the monitor. The command
//     "Hold" is answered only after a ShowRequest has come for it (one ShowRequest
//     releases one Hold) or an ExitRequest has come (it releases them all), so that a
//     test can keep a command running while the monitor goes on.
//   agent form (<handle> as the first parameter): after registration it announces
//     itself with OPCTarnwickStarted; a StationInfo block comes back as AddStation.
// Both forms leave on ExitRequest: ExitReady to the monitor, then wait for the
// monitor's ExitReady and end with 0. A driver that cannot register runs on its own:
// it says so and ends with 3. An agent that cannot register ends with 1.

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/calendar_seconds.h"
#include "common/clock.h"
#include "common/packed_record.h"
#include "monitorlink/frame.h"
#include "monitorlink/link.h"
#include "monitorlink/names.h"

namespace {

using namespace monitorlink;

std::vector<uint8_t> TimeTickBlock() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const uint32_t count =
      common::ToCalendarSeconds({local.tm_year % 100, local.tm_mon + 1, local.tm_mday,
                                 local.tm_hour, local.tm_min, local.tm_sec});
  std::vector<uint8_t> block(4);
  common::PackedWriter(block).SetU32(0, count);
  return block;
}

std::vector<uint8_t> ConnectionBlock(uint32_t request) {
  std::vector<uint8_t> block(20);
  common::PackedWriter w(block);
  const std::string number = "+79001234567";
  w.SetU8(0, static_cast<uint8_t>(number.size()));
  w.SetZeroText(1, 15, number);
  w.SetU32(16, request);
  return block;
}

// The driver's acceptance rules for a command block.
bool IsCommandText(std::span<const uint8_t> data) {
  if (data.empty() || data.back() != 0) return false;
  for (size_t i = 0; i + 1 < data.size(); ++i) {
    if (data[i] < 0x20) return false;
  }
  return true;
}

// Holds "Hold" commands on the command window's thread until the main window lets
// them go.
class HoldGate {
 public:
  void Wait() {
    std::unique_lock lock(mutex_);
    released_.wait(lock, [&] { return open_ || permits_ > 0; });
    if (!open_) --permits_;
  }
  void ReleaseOne() {
    {
      std::lock_guard lock(mutex_);
      ++permits_;
    }
    released_.notify_all();
  }
  void Open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    released_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  unsigned permits_ = 0;
  bool open_ = false;
};

// Serves the main window until the monitor's ExitReady has arrived.
class ExitHandshake {
 public:
  explicit ExitHandshake(const MonitorLink& link) : link_(link) {}

  // Returns true when the message was one of the two exit names.
  bool Take(size_t index, size_t exit_request, size_t exit_ready) {
    if (index == exit_request) {
      exit_requested_ = true;
      return true;
    }
    if (index == exit_ready) {
      done_ = true;
      return true;
    }
    return false;
  }
  void Run(Endpoint& main_window, uint32_t exit_ready_number, uint32_t wparam) {
    while (!exit_requested_)
      main_window.Serve(std::nullopt, true);
    // Sent after the handler returned, as the programs do from their worker threads.
    link_.SendToMonitor(exit_ready_number, {}, wparam);
    while (!done_)
      main_window.Serve(std::nullopt, true);
  }

 private:
  const MonitorLink& link_;
  std::atomic<bool> exit_requested_{false};
  std::atomic<bool> done_{false};
};

int RunDriver(WindowHandle monitor) {
  MonitorLink link(monitor, common::Scaled(kDriverRegisterTimeout));
  MessageNumbers numbers(kDriverNames);
  ExitHandshake exit(link);
  HoldGate hold;

  Endpoint command_window([&](const Message& m) -> std::optional<uint32_t> {
    if (m.code != kWmCopyData || !IsCommandText(m.data)) return 0u;
    const std::string text(m.data.begin(), m.data.end() - 1);
    link.SendToMonitor(numbers.number(kTimeTick), TimeTickBlock());
    if (text.rfind("Call", 0) == 0 && m.wparam != 0) {
      link.SendToMonitor(numbers.number(kConnection), ConnectionBlock(m.wparam));
    }
    if (text == "Hold") hold.Wait();
    return static_cast<uint32_t>(text.size() & 0xFFFF);
  });
  Endpoint main_window([&](const Message& m) -> std::optional<uint32_t> {
    if (m.code != kWmCopyData) return 0u;
    if (auto index = numbers.FindIncoming(m.tag, Receiver::kMain)) {
      if (*index == kDriverExitRequest) hold.Open();
      if (!exit.Take(*index, kDriverExitRequest, kDriverExitReady) &&
          *index == kDriverShowRequest) {
        std::fprintf(stderr, "echo-satellite: shown\n");
        hold.ReleaseOne();
      }
    }
    return 0u;
  });

  const bool registered = numbers.RegisterAll(link, [&](Receiver r) {
    return r == Receiver::kCommand ? command_window.handle() : main_window.handle();
  });
  if (!registered) {
    std::fprintf(stderr, "echo-satellite: no monitor, running on its own\n");
    return 3;
  }
  std::thread main_server([&] { command_window.ServeUntilStopped(); });
  exit.Run(main_window, numbers.number(kDriverExitReady), 0);
  command_window.Stop();
  main_server.join();
  return 0;
}

int RunAgent(WindowHandle monitor) {
  MonitorLink link(monitor, kAgentRegisterTimeout);
  MessageNumbers numbers(kAgentNames);
  ExitHandshake exit(link);
  WindowHandle form = 0;
  Endpoint main_form([&](const Message& m) -> std::optional<uint32_t> {
    if (m.code != kWmCopyData) return 0u;
    auto index = numbers.FindIncoming(m.tag, Receiver::kMain);
    if (!index) return 0u;  // a tag of no known name is ignored
    if (exit.Take(*index, kAgentExitRequest, kAgentExitReady)) return 0u;
    if (*index == kStationInfo) link.SendToMonitor(numbers.number(kAddStation), m.data, form);
    return 0u;
  });
  form = main_form.handle();
  if (!numbers.RegisterAll(link, [&](Receiver) { return form; })) return 1;
  link.SendToMonitor(numbers.number(kOpcTarnwickStarted), {}, form);
  exit.Run(main_form, numbers.number(kAgentExitReady), form);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    if (auto handle = ParseAgentParameter(argv[1])) return RunAgent(*handle);
  }
  std::string command_line;
  for (int i = 1; i < argc; ++i)
    command_line += (i > 1 ? " " : "") + std::string(argv[i]);
  const std::optional<WindowHandle> monitor = ParseDriverCommandLine(command_line);
  return RunDriver(monitor.value_or(0));
}
