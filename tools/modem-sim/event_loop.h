#pragma once
// modem-sim runs on one thread: a poll() loop over its sockets and descriptors, with
// timers on the scaled clock (DIALVANE_TIME_SCALE), so that a modem restart of
// several seconds takes a fraction of that in tests.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace modemsim {

class EventLoop {
 public:
  using TimerId = uint64_t;

  // Calls `on_readable` whenever `fd` is readable (or has hung up). One callback per
  // descriptor; adding it again replaces the callback.
  void AddReader(int fd, std::function<void()> on_readable);
  void RemoveReader(int fd);

  // Calls `on_writable` whenever `fd` can take more output (or has failed), until
  // RemoveWriter(). For output a descriptor did not take at once.
  void AddWriter(int fd, std::function<void()> on_writable);
  void RemoveWriter(int fd);

  // Calls `callback` once, `delay` (scaled) from now. Timers due at the same moment
  // run in the order they were set.
  TimerId After(std::chrono::milliseconds delay, std::function<void()> callback);
  void Cancel(TimerId id);

  // Runs until Stop(); callbacks may add and remove readers and timers.
  void Run();
  void Stop() { stopped_ = true; }

  // Runs what is ready now and what becomes ready within `wait` (unscaled), then
  // returns: for tests that drive the loop step by step.
  void RunFor(std::chrono::milliseconds wait);

 private:
  using Clock = std::chrono::steady_clock;
  struct Timer {
    Clock::time_point due;
    TimerId id;
    bool operator<(const Timer& other) const {
      return due != other.due ? due < other.due : id < other.id;
    }
  };

  void RunOnce(Clock::time_point until);

  std::map<int, std::function<void()>> readers_;
  std::map<int, std::function<void()>> writers_;
  std::map<Timer, std::function<void()>> timers_;
  std::map<TimerId, Clock::time_point> timer_due_;
  TimerId next_timer_ = 1;
  bool stopped_ = false;
};

}  // namespace modemsim
