/*
 * Queues console lines under one mutex for a writer thread, which converts them from Windows-1251
 * to UTF-8 and writes them outside the lock. Line feeds the queue, Flush waits until the writer
 * has emptied it, and the destructor lets the writer drain before joining it.
 */
#include "dialvane/driver/terminal_echo.h"

#include "common/cp1251.h"
#include "dialvane/driver/terminal_output.h"

namespace dialvane {
namespace {

// Back to the start of the line; and erase from the cursor to the end of the line.
constexpr std::string_view kReturn = "\r";
constexpr std::string_view kEraseToEnd = "\x1b[K";

}  // namespace

TerminalEcho::TerminalEcho(int output)
    : output_(output), terminal_(IsTerminal(output)), writer_([this] { Run(); }) {}

TerminalEcho::~TerminalEcho() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  writer_.join();
}

void TerminalEcho::Line(std::string_view line, bool ended) {
  {
    std::lock_guard lock(mutex_);
    if (ended) {
      if (terminal_) finished_ += kReturn;
      finished_ += line;
      if (terminal_) finished_ += kEraseToEnd;
      finished_ += '\n';
      current_.reset();
      last_current_.clear();
    } else {
      last_current_ = line;
      // Off a terminal only last_current_ is kept, for Flush; a partial line never goes to a file
      // or a pipe.
      if (terminal_) current_ = std::string(line);
    }
  }
  changed_.notify_all();
}

void TerminalEcho::Flush() {
  std::unique_lock lock(mutex_);
  // The line in progress is finished by the end of the program.
  if (!last_current_.empty()) {
    if (terminal_) finished_ += kReturn;
    finished_ += last_current_;
    if (terminal_) finished_ += kEraseToEnd;
    finished_ += '\n';
    current_.reset();
    last_current_.clear();
  }
  changed_.notify_all();
  // writing_ keeps Flush waiting while a batch already taken off the queue is still being written.
  changed_.wait(lock, [this] { return finished_.empty() && !current_ && !writing_; });
}

void TerminalEcho::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !finished_.empty() || current_; });
    // This is reached with nothing pending only when stopping_ is set, so all queued text is
    // written before the thread ends.
    if (finished_.empty() && !current_) return;
    std::string batch = common::Cp1251ToUtf8(finished_);
    finished_.clear();
    if (current_) {
      batch += kReturn;
      batch += common::Cp1251ToUtf8(*current_);
      batch += kEraseToEnd;
      current_.reset();
    }
    writing_ = true;
    lock.unlock();
    WriteAll(output_, batch);
    lock.lock();
    writing_ = false;
    changed_.notify_all();
  }
}

MemoryScreen::LineEcho HighLevelLinesTo(TerminalEcho& echo) {
  return [&echo](Console console, std::string_view line, bool ended) {
    if (console == Console::kHighLevel) echo.Line(line, ended);
  };
}

}  // namespace dialvane
