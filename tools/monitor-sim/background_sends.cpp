/*
 * Runs each send on a thread of its own, keeping under one mutex a count of sends still running
 * and of those that threw. A condition variable wakes WaitAll when a send ends. Start and WaitAll
 * are called from one thread, which alone touches the thread list, and the destructor joins
 * whatever threads remain.
 */
#include "tools/monitor-sim/background_sends.h"

#include <cstdio>
#include <exception>

namespace monitorsim {

BackgroundSends::~BackgroundSends() {
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
}

void BackgroundSends::Start(std::function<void()> send, std::string what) {
  {
    std::lock_guard lock(mutex_);
    // The send is counted before its thread exists, so WaitAll or running() called right after
    // Start never sees 0 for it.
    ++running_;
  }
  threads_.emplace_back([this, send = std::move(send), what = std::move(what)] {
    bool ok = true;
    try {
      send();
    } catch (const std::exception& e) {
      ok = false;
      // One write per line, so that lines of several threads never mix.
      const std::string line = "monitor-sim: " + what + e.what() + "\n";
      std::fwrite(line.data(), 1, line.size(), stderr);
    }
    {
      std::lock_guard lock(mutex_);
      --running_;
      if (!ok) ++failed_;
    }
    done_.notify_all();
  });
}

bool BackgroundSends::WaitAll(std::chrono::steady_clock::time_point deadline) {
  {
    std::unique_lock lock(mutex_);
    if (!done_.wait_until(lock, deadline, [&] { return running_ == 0; })) return false;
  }
  for (std::thread& t : threads_)
    t.join();
  threads_.clear();
  return true;
}

size_t BackgroundSends::running() {
  std::lock_guard lock(mutex_);
  return running_;
}

size_t BackgroundSends::failed() {
  std::lock_guard lock(mutex_);
  return failed_;
}

}  // namespace monitorsim
