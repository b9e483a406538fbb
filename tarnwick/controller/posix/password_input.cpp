#include "tarnwick/controller/password_input.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace tarnwick {
namespace {

// Turns the terminal's echo off while it lives and back on when it goes.
class EchoOff {
 public:
  explicit EchoOff(int fd) : fd_(fd) {
    if (tcgetattr(fd_, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;  // the Enter key still ends the line on the screen
    active_ = tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
  }
  ~EchoOff() {
    if (active_) tcsetattr(fd_, TCSAFLUSH, &saved_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

std::string ReadLine(int fd) {
  std::string line;
  bool any = false;
  for (;;) {
    char c;
    const ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      throw std::runtime_error(std::string("cannot read the password: ") + std::strerror(errno));
    }
    if (n == 0) break;
    any = true;
    if (c == '\n') break;
    line += c;
  }
  if (!any) throw std::runtime_error("no password on standard input");
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

std::string ReadPasswordLine(const std::string& prompt) {
  constexpr int kInput = STDIN_FILENO;
  if (!isatty(kInput)) return ReadLine(kInput);
  // Echo goes off before the prompt shows: what is typed after the prompt is neither
  // shown nor flushed away with what was typed before it.
  EchoOff quiet(kInput);
  std::fputs(prompt.c_str(), stderr);
  std::fflush(stderr);
  return ReadLine(kInput);
}

}  // namespace tarnwick
