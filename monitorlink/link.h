#pragma once
// The satellite's side of the monitor link: learning the monitor's window from the
// command line, asking the monitor for the number of each message name, and sending
// blocks to it. Both programs use it the same way; only the time-outs and what they
// do with a failure differ.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "monitorlink/transport.h"

namespace monitorlink {

using namespace std::chrono_literals;

// How long a name registration may take: the driver gives up after 10 s and runs on
// its own; the agent waits up to an hour.
inline constexpr std::chrono::milliseconds kDriverRegisterTimeout = 10000ms;
inline constexpr std::chrono::milliseconds kAgentRegisterTimeout = 3600000ms;
// How long a block sent to the monitor may wait for the monitor's answer.
inline constexpr std::chrono::milliseconds kSendTimeout = 3600000ms;

// The driver's command line, as the words after the program name joined by single
// blanks, must read " VelmoraMonitor %ld %c" with exactly one conversion made: the
// word VelmoraMonitor (white space before it allowed), white space, a decimal
// window handle, and nothing but white space after it. Anything else: no monitor.
// A handle is a 32-bit value; negative numbers are taken as their 32-bit pattern.
std::optional<WindowHandle> ParseDriverCommandLine(std::string_view command_line);

// The words the monitor gives the driver: "VelmoraMonitor <handle>".
std::string DriverCommandLine(WindowHandle monitor);

// The agent's first parameter converted as a whole to an integer (optional sign,
// decimal digits, nothing else, 32-bit range); anything else: no monitor.
std::optional<WindowHandle> ParseAgentParameter(std::string_view parameter);

class MonitorLink {
 public:
  // `monitor` 0 means no monitor. The register time-out is the program's own; the send
  // time-out is an hour for both programs. Callers pass durations already scaled by
  // their clock where they have one.
  MonitorLink(WindowHandle monitor, std::chrono::nanoseconds register_timeout,
              std::chrono::nanoseconds send_timeout = kSendTimeout);

  WindowHandle monitor() const { return monitor_; }
  bool has_monitor() const { return monitor_ != 0; }
  // From now on every send is skipped (the driver's switch to running on its own).
  void Forget() { monitor_ = 0; }

  // Asks the monitor for the number of `name`; `receiving` is the window that is to
  // receive blocks under the name, or 0 for a name the satellite only sends under.
  // The name travels without a terminating zero. The answer is the number, used
  // unchanged (0 included). nullopt when the send fails or times out, or with no
  // monitor (then nothing is sent).
  std::optional<uint32_t> RegisterName(std::string_view name, WindowHandle receiving) const;

  // Sends a block tagged with `number`. With no monitor nothing is sent and the
  // result is 0; a failed or timed-out send gives nullopt.
  std::optional<uint32_t> SendToMonitor(uint32_t number, std::span<const uint8_t> data,
                                        uint32_t wparam = 0) const;

 private:
  WindowHandle monitor_;
  std::chrono::nanoseconds register_timeout_;
  std::chrono::nanoseconds send_timeout_;
};

}  // namespace monitorlink
