#pragma once
// Where the queue database and the report processing write their lines. The agent's
// log implements it (the memo of the main window and the error file); the layers below
// the controller only know this much of it. Texts are Windows-1251 bytes.

#include <string_view>

namespace tarnwick {

class LogSink {
 public:
  virtual ~LogSink() = default;
  // An ordinary line: shown only while the log button is down.
  virtual void Log(std::string_view text) = 0;
  // A line that is always kept.
  virtual void LogError(std::string_view text) = 0;
};

}  // namespace tarnwick
