#pragma once
// JobContext: what every job receives with its command: the port, the job log, the
// reports to the monitor and the command's request number (the monitor's wParam, or
// the reply window of an operator's command; 0 when the command wants no progress
// reports). The lasting parts are built once, on the port thread (JobServices); a
// context lives for one command.

#include <cstdint>
#include <functional>
#include <string_view>

#include "dialvane/core/job_log.h"
#include "dialvane/core/monitor_reports.h"
#include "dialvane/serial/modem_port.h"

namespace dialvane {

// A line for the operator beside the job log, where the log's token alone does not
// say what to do (the driver writes it to standard error).
using OperatorNote = std::function<void(std::string_view line)>;

struct JobServices {
  ModemPort* port = nullptr;
  JobLogWriter log;
  const MonitorReports* reports = nullptr;
  OperatorNote operator_note{};
};

class JobContext {
 public:
  JobContext(const JobServices& services, std::uint32_t request)
      : services_(services), request_(request) {}

  ModemPort& port() const { return *services_.port; }
  const MonitorReports& reports() const { return *services_.reports; }
  std::uint32_t request() const { return request_; }

  void Log(std::string_view text) const {
    if (services_.log) services_.log(text);
  }
  void TellOperator(std::string_view line) const {
    if (services_.operator_note) services_.operator_note(line);
  }
  // Logs a received character when it is printable (0x20 and up).
  void EchoCharacter(char character) const {
    if (static_cast<unsigned char>(character) >= 0x20) Log(std::string_view(&character, 1));
  }
  // When the last write has not finished: ends it, drops the output still queued and
  // logs `note`.
  void AbortUnfinishedWrite(const char* note) const {
    if (port().write_record.Test()) return;
    port().AbortWriting();
    Log(note);
  }

 private:
  const JobServices& services_;
  const std::uint32_t request_;
};

}  // namespace dialvane
