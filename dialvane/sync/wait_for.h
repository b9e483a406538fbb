#pragma once
// WaitFor: blocks, without a time-out, until one object of a list is signalled, and
// reports the lowest-numbered signalled one. The order of the list is therefore the
// priority of the objects: a caller lists its exit events first and its most
// frequent sources last. Any failure of the wait is fatal ("WaitFor() failure"), and
// so is an empty list, an empty handle, or more objects than one wait can take.
//
// Events and timers stay signalled after being reported. A semaphore that is reported
// has given up exactly one count to this wait; if another waiter takes the count
// first, the wait goes on.

#include <cstddef>
#include <initializer_list>
#include <span>

#include "dialvane/sync/wait_handle.h"

namespace dialvane {

// As many objects as one wait takes.
inline constexpr std::size_t kMaximumWaitObjects = 64;

// The index in `handles` of the object that ended the wait.
std::size_t WaitFor(std::span<const WaitHandle> handles);
inline std::size_t WaitFor(std::initializer_list<WaitHandle> handles) {
  return WaitFor(std::span<const WaitHandle>(handles.begin(), handles.size()));
}

// The same wait, answering with the handle itself, for call sites that compare:
//   const WaitHandle ready = WaitForAny({character.Handle(), timer.Handle()});
//   if (ready == timer.Handle()) ...
inline WaitHandle WaitForAny(std::initializer_list<WaitHandle> handles) {
  return handles.begin()[WaitFor(handles)];
}

}  // namespace dialvane
