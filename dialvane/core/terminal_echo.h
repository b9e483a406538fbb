#pragma once
// The copy of the high-level console that headless mode shows on the terminal (--echo).
// Console bytes arrive one at a time from whichever thread writes; a thread of its own
// writes them out in batches, converted to UTF-8, so that a slow terminal never holds
// up the history writer and a line in progress shows without waiting for its end.

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace dialvane {

class TerminalEcho {
 public:
  // Writes to descriptor `output` (kept open by the caller).
  explicit TerminalEcho(int output);
  // Writes what is still waiting, then stops.
  ~TerminalEcho();

  TerminalEcho(const TerminalEcho&) = delete;
  TerminalEcho& operator=(const TerminalEcho&) = delete;

  // One console byte, Windows-1251; control bytes other than line feeds are left out.
  void Add(char character);
  // Returns once everything added so far has been written.
  void Flush();

 private:
  void Run();

  const int output_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string waiting_;
  bool writing_ = false;
  bool stopping_ = false;
  std::thread writer_;
};

}  // namespace dialvane
