#pragma once
// CWaitableTimer: the deadline of a timed phase. Every wait of the phase includes the
// timer's handle, so the phase ends at one point in time however many characters
// arrive in between. Unnamed, manual-reset: once it fires it stays signalled until it
// is started again. Durations pass through the program's clock (DIALVANE_TIME_SCALE).
// Any failing system call is fatal.

#include <cstdint>

#include "dialvane/sync/wait_handle.h"

namespace dialvane {

class CWaitableTimer {
 public:
  // Created idle: never fires until started.
  CWaitableTimer();
  // Created and started at once.
  explicit CWaitableTimer(std::uint32_t milliseconds);
  ~CWaitableTimer();

  CWaitableTimer(const CWaitableTimer&) = delete;
  CWaitableTimer& operator=(const CWaitableTimer&) = delete;

  // Arms the timer to fire once, `milliseconds` from now. The timer becomes
  // non-signalled and any earlier due time is forgotten. Start(0) returns with the
  // timer already signalled.
  void Start(std::uint32_t milliseconds);
  WaitHandle Handle() const;

 private:
  int descriptor_;
};

}  // namespace dialvane
