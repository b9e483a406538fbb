#pragma once
// The satellite monitor-sim starts: its process, and the news of its end.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace monitorsim {

class SatelliteProcess {
 public:
  // Starts `argv` with its standard output sent to our standard error, so that our
  // own standard output carries nothing but JSON lines. `on_exit` runs on a watcher
  // thread with the exit code (128 + signal for a signalled end). Throws
  // std::runtime_error when the program cannot be started.
  SatelliteProcess(const std::vector<std::string>& argv, std::function<void(int)> on_exit);
  ~SatelliteProcess();

  bool running();
  std::optional<int> exit_code();
  // Waits for the end; nullopt when the deadline passed first.
  std::optional<int> WaitExit(std::chrono::steady_clock::time_point deadline);
  // Sends `signal_number` while it runs.
  void Signal(int signal_number);
  // SIGTERM, then SIGKILL if it is still there after `grace`.
  void Stop(std::chrono::milliseconds grace);

 private:
  pid_t pid_ = -1;
  std::mutex mutex_;
  std::condition_variable ended_;
  std::optional<int> exit_code_;
  std::thread watcher_;
};

}  // namespace monitorsim
