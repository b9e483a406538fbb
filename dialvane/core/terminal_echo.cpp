#include "dialvane/core/terminal_echo.h"

#include <unistd.h>

#include <cerrno>

#include "common/cp1251.h"

namespace dialvane {
namespace {

void WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A terminal that has gone away takes nothing more; the console keeps its text.
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

TerminalEcho::TerminalEcho(int output) : output_(output), writer_([this] { Run(); }) {}

TerminalEcho::~TerminalEcho() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  writer_.join();
}

void TerminalEcho::Add(char character) {
  if (static_cast<unsigned char>(character) < 0x20 && character != '\n') return;
  {
    std::lock_guard lock(mutex_);
    waiting_ += character;
  }
  changed_.notify_all();
}

void TerminalEcho::Flush() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return waiting_.empty() && !writing_; });
}

void TerminalEcho::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
    if (waiting_.empty()) return;
    std::string batch;
    batch.swap(waiting_);
    writing_ = true;
    lock.unlock();
    WriteAll(output_, common::Cp1251ToUtf8(batch));
    lock.lock();
    writing_ = false;
    changed_.notify_all();
  }
}

}  // namespace dialvane
