#pragma once
// CEvent: the event threads hand work and state changes over with. Unnamed,
// manual-reset, non-signalled at start. One thread sets or resets it while others
// wait on it or test it, without further locking. Any failing system call is fatal.

#include "dialvane/sync/manual_reset_event.h"
#include "dialvane/sync/wait_handle.h"

namespace dialvane {

class CEvent {
 public:
  CEvent();

  CEvent(const CEvent&) = delete;
  CEvent& operator=(const CEvent&) = delete;

  void Set() { event_.Set(); }
  void Reset() { event_.Reset(); }
  // Blocks until signalled; does not reset.
  void Wait() { event_.Wait(); }
  // True if signalled; does not reset.
  bool Test() { return event_.Test(); }
  WaitHandle Handle() const { return event_.Handle(); }

 private:
  ManualResetEvent event_;
};

}  // namespace dialvane
