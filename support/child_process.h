#pragma once
// Runs a program for a test: its standard output read line by line, its standard
// error collected, its exit code, and on request its standard input written by the
// test.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

// Where the program's standard input comes from.
enum class ChildStdin {
  kInherited,  // the test's own standard input
  kPipe,       // a pipe the test writes with WriteStdin() and closes with CloseStdin()
};

class ChildProcess {
 public:
  // Starts argv with `environment` (NAME=VALUE entries) added to ours.
  ChildProcess(const std::vector<std::string>& argv,
               const std::vector<std::string>& environment = {},
               ChildStdin stdin_from = ChildStdin::kInherited);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next line of standard output, without its newline; nullopt at the end of the
  // output or when `limit` passed first.
  std::optional<std::string> ReadLine(std::chrono::milliseconds limit);
  // Reads standard output to its end and waits for the exit; returns the exit code
  // (128 + signal for a signalled end). Kills the program after `limit`.
  int Finish(std::chrono::milliseconds limit);

  // Writes all of `bytes` to the program's standard input (kPipe only; throws
  // std::logic_error otherwise, and after CloseStdin()). False when the program no
  // longer reads it: it has closed it or ended. Blocks while the pipe is full, so a
  // program that echoes its input needs its output read between writes.
  bool WriteStdin(std::string_view bytes);
  // The program sees the end of its input. Closing twice does nothing.
  void CloseStdin();

  // Sends `signal_number` to the program while it runs.
  void Signal(int signal_number);

  const std::vector<std::string>& lines() const { return lines_; }
  const std::string& error_output() const { return stderr_text_; }

 private:
  void DrainStderr();

  int pid_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
  int stdin_fd_ = -1;
  bool stdin_piped_ = false;
  std::string pending_;
  std::vector<std::string> lines_;
  std::string stderr_text_;
  std::optional<int> exit_code_;
};

}  // namespace testing_support
