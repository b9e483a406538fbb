#pragma once
// One run of the driver under monitor-sim, taken apart for a test: monitor-sim's exit
// code, its JSON events, its standard error; and the blocks the driver sent.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "tests/integration/driver_workspace.h"
#include "tests/integration/json_events.h"

namespace testing_support {

struct MonitorRun {
  int code = -1;
  std::vector<nlohmann::json> events;
  std::string errors;
};

// monitor-sim with `args` (steps and options) starting the driver of `workspace`, with
// `driver_extra` among the driver's options. The driver's standard output (its --echo)
// is in `errors`, as monitor-sim passes it on.
inline MonitorRun RunUnderMonitor(const DriverWorkspace& workspace,
                                  const std::vector<std::string>& args,
                                  std::chrono::milliseconds limit = std::chrono::seconds(120),
                                  const std::vector<std::string>& driver_extra = {}) {
  ChildProcess monitor(workspace.MonitorCommand(args, driver_extra), workspace.Environment());
  MonitorRun run;
  run.code = monitor.Finish(limit);
  run.events = ParseEvents(monitor.lines());
  run.errors = monitor.error_output();
  return run;
}

// The blocks the monitor received under `name`, in order.
inline std::vector<nlohmann::json> Blocks(const std::vector<nlohmann::json>& events,
                                          const std::string& name) {
  std::vector<nlohmann::json> found;
  for (const nlohmann::json& e : EventsOfKind(events, "block")) {
    if (e["name"] == name) found.push_back(e);
  }
  return found;
}

// The driver's 20-byte number-and-value head (call result record, the head of the SMS
// records): the number text with its length before it in a 16-byte field, then a
// 32-bit little-endian value.
inline std::string NumberAndValue(const std::string& number, std::uint32_t value) {
  std::string record(20, '\0');
  record[0] = static_cast<char>(number.size());
  record.replace(1, number.size(), number);
  for (int i = 0; i < 4; ++i)
    record[16 + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return record;
}

// Lower-case hex, as monitor-sim prints a block's bytes.
inline std::string Hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : bytes) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

}  // namespace testing_support
