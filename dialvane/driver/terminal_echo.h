#pragma once
// The copy of the high-level console that headless mode shows on standard output
// (--echo). It follows the console's lines, not its bytes: the console rewrites its
// bottom line in place (progress counters such as "< Modem restarting: 42% >"), so
// each finished line is written once as the console shows it. On a terminal the line
// in progress is also shown, redrawn in place; into a file or a pipe only finished
// lines go. A thread of its own does the writing, so a slow terminal never holds up
// the history writer.

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "dialvane/driver/memory_screen.h"

namespace dialvane {

class TerminalEcho {
 public:
  // Writes to descriptor `output` (kept open by the caller).
  explicit TerminalEcho(int output);
  // Writes what is still waiting, then stops.
  ~TerminalEcho();

  TerminalEcho(const TerminalEcho&) = delete;
  TerminalEcho& operator=(const TerminalEcho&) = delete;

  // The console's bottom line (Windows-1251) after a change; `ended` when a line feed
  // has just finished it.
  void Line(std::string_view line, bool ended);
  // Returns once everything so far has been written, the line in progress included.
  void Flush();

 private:
  void Run();

  const int output_;
  const bool terminal_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string finished_;                // finished lines still to write, UTF-8 not yet
  std::optional<std::string> current_;  // the line in progress, when it changed
  std::string last_current_;            // the line in progress as last known
  bool flushing_ = false;
  bool writing_ = false;
  bool stopping_ = false;
  std::thread writer_;
};

// What a MemoryScreen hands the echo: the high-level console's lines.
MemoryScreen::LineEcho HighLevelLinesTo(TerminalEcho& echo);

}  // namespace dialvane
