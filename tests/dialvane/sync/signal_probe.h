#pragma once
// Asks whether an object is signalled right now without blocking: a wait that lists
// the object before one that is always signalled reports the object only if it is
// signalled itself, since the lowest-numbered signalled object wins. Use it on events
// and timers only; on a semaphore it would take a count.

#include "dialvane/sync/event.h"
#include "dialvane/sync/wait_for.h"
#include "dialvane/sync/wait_handle.h"

namespace dialvane::testing {

inline bool IsSignalled(const WaitHandle& handle) {
  static CEvent always_signalled;
  always_signalled.Set();
  return WaitFor({handle, always_signalled.Handle()}) == 0;
}

}  // namespace dialvane::testing
