#pragma once
// The agent's default error handler. An error that escapes a window handler (a monitor
// message, a timer, a message the sender posted, any other event) does not end the
// agent: its text goes to standard error and, while the error file can take it, to
// LogError; then the agent goes on with its next message.

#include <exception>
#include <string_view>

#include "tarnwick/controller/agent_log.h"

namespace tarnwick {

// Reports `text` as above. `log` may be null (before the log exists). Never throws: a
// LogError that fails (the error file cannot be written) adds its own reason on
// standard error instead.
void ReportHandlerError(AgentLog* log, std::string_view text) noexcept;

// Runs `handler`; an error escaping it is reported with ReportHandlerError. Returns
// whether the handler ran to its end.
template <typename Handler>
bool RunHandler(AgentLog* log, Handler&& handler) noexcept {
  try {
    handler();
    return true;
  } catch (const std::exception& e) {
    ReportHandlerError(log, e.what());
  } catch (...) {
    ReportHandlerError(log, "an error of unknown kind");
  }
  return false;
}

}  // namespace tarnwick
