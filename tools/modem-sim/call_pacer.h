#pragma once
// The line speed of a data call. What a station sends reaches the computer no faster
// than the call's CONNECT rate (10 bits a byte: 8 data bits, a start and a stop bit),
// on modem-sim's scaled clock, in chunks of a few milliseconds. The bytes due are
// counted from the elapsed time since the output started, so the average rate stays
// exact however long the transfer and however late the timers fire.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "tools/modem-sim/event_loop.h"

namespace modemsim {

class CallPacer {
 public:
  using Send = std::function<void(std::string_view)>;

  // `send` takes each chunk as it is due.
  CallPacer(EventLoop& loop, Send send);
  ~CallPacer();
  CallPacer(const CallPacer&) = delete;
  CallPacer& operator=(const CallPacer&) = delete;

  // A call begins at `bits_per_second`; 0 sends every byte as soon as the loop runs
  // (for throughput measurements). Nothing waits yet.
  void Start(uint32_t bits_per_second);
  // Bytes to send after those already waiting.
  void Append(std::string_view bytes);
  // Calls `done` once every byte appended so far has gone out: at once when none waits.
  // A later call replaces an earlier `done` that has not run yet.
  void WhenSent(std::function<void()> done);
  // While held nothing goes out (flow control); on release the pace starts afresh, so
  // the held time does not come out as a burst.
  void SetHeld(bool held);
  // The call ended: the bytes not sent yet and a `done` that has not run are dropped.
  void Drop();
  // The same, handing over the bytes not sent yet.
  std::string TakeWaiting();

  bool idle() const { return waiting_.size() == offset_; }

 private:
  using Clock = std::chrono::steady_clock;

  void Restart();
  void Arm();
  void Tick();

  EventLoop& loop_;
  Send send_;
  uint32_t bits_per_second_ = 9600;
  std::string waiting_;
  size_t offset_ = 0;  // bytes of waiting_ already sent
  Clock::time_point started_;
  uint64_t sent_since_start_ = 0;
  bool held_ = false;
  EventLoop::TimerId timer_ = 0;
  std::function<void()> done_;
};

}  // namespace modemsim
