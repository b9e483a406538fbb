#pragma once
// What a multi-object wait is given: a small value that names one waitable object.
// Code above the wait primitives only copies, compares and passes these along; the
// system object behind one stays with the primitive that created it.

namespace dialvane {

class WaitHandle {
 public:
  // How an object behaves in a wait. Events and timers stay signalled when waited
  // on, a semaphore gives up one count to the wait that reports it, and a readable
  // descriptor (a port backend's character source) is ready while it has data or
  // its line has dropped.
  enum class Kind { kEvent, kTimer, kSemaphore, kReadable };

  // An empty handle; waiting on it is a fatal error.
  WaitHandle() = default;

  bool IsValid() const { return descriptor_ >= 0; }
  Kind kind() const { return kind_; }

  friend bool operator==(const WaitHandle&, const WaitHandle&) = default;

 private:
  friend struct PosixWaitHandle;

  WaitHandle(int descriptor, Kind kind) : descriptor_(descriptor), kind_(kind) {}

  int descriptor_ = -1;
  Kind kind_ = Kind::kEvent;
};

}  // namespace dialvane
