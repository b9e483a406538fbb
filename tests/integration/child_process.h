#pragma once
// Runs a program for a test: its standard output read line by line, its standard
// error collected, its exit code.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

class ChildProcess {
 public:
  // Starts argv with `environment` (NAME=VALUE entries) added to ours.
  ChildProcess(const std::vector<std::string>& argv,
               const std::vector<std::string>& environment = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next line of standard output, without its newline; nullopt at the end of the
  // output or when `limit` passed first.
  std::optional<std::string> ReadLine(std::chrono::milliseconds limit);
  // Reads standard output to its end and waits for the exit; returns the exit code
  // (128 + signal for a signalled end). Kills the program after `limit`.
  int Finish(std::chrono::milliseconds limit);

  const std::vector<std::string>& lines() const { return lines_; }
  const std::string& error_output() const { return stderr_text_; }

 private:
  void DrainStderr();

  int pid_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
  std::string pending_;
  std::vector<std::string> lines_;
  std::string stderr_text_;
  std::optional<int> exit_code_;
};

}  // namespace testing_support
