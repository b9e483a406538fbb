#pragma once
// COverlapped: the completion record of one outstanding port request (a write, the
// reader's read, the wait for a line change). Its event is signalled when the request
// has completed, and a request that completes at once sets it by hand so that the
// next wait sees it. Records that need more state (the pending read and its
// characters, the line-change mask) derive from it and add their fields.
//
// Used by the port thread only; other threads may wait on its handle.

#include <atomic>
#include <cstdint>

#include "dialvane/sync/manual_reset_event.h"
#include "dialvane/sync/wait_handle.h"

namespace dialvane {

class SerialPort;

class COverlapped {
 public:
  COverlapped();

  COverlapped(const COverlapped&) = delete;
  COverlapped& operator=(const COverlapped&) = delete;

  void Set() { event_.Set(); }
  void Reset() { event_.Reset(); }
  // True if the event is signalled; does not reset.
  bool Test() { return event_.Test(); }
  WaitHandle Handle() const { return event_.Handle(); }

 private:
  friend class SerialPort;

  // What the port driver knows of the request last made with this record; only the
  // driver changes these, under its own lock. The state may also be read without the
  // lock, to learn cheaply whether the request is still outstanding.
  enum class RequestState : std::uint8_t { kIdle, kPending, kDone, kFailed };
  std::atomic<RequestState> request_state_ = RequestState::kIdle;
  std::uint32_t transferred_ = 0;

  ManualResetEvent event_;
};

}  // namespace dialvane
