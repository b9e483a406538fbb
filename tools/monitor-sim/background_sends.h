#pragma once
// Sends that run on threads of their own while the script goes on: the monitor sends
// several commands at once, or asks the satellite to leave while one is still running.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace monitorsim {

class BackgroundSends {
 public:
  BackgroundSends() = default;
  // Joins every thread, waiting for sends still running.
  ~BackgroundSends();
  BackgroundSends(const BackgroundSends&) = delete;
  BackgroundSends& operator=(const BackgroundSends&) = delete;

  // Runs `send` on a thread of its own and returns at once. An exception it throws is
  // written to standard error as one line, after `what`, and counted as a failure.
  void Start(std::function<void()> send, std::string what);

  // Waits until no send is running, then joins their threads. False when the
  // deadline came first.
  bool WaitAll(std::chrono::steady_clock::time_point deadline);

  size_t running();
  size_t failed();

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  size_t running_ = 0;
  size_t failed_ = 0;
  std::vector<std::thread> threads_;  // touched by the script's thread only
};

}  // namespace monitorsim
