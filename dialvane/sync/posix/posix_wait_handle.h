#pragma once
// The descriptor side of WaitHandle. Only the files that stand in for the system's
// waitable objects include this: the wait primitives themselves and the port
// backends, which hand their character source to the port manager's waits.

#include "dialvane/sync/wait_handle.h"

namespace dialvane {

struct PosixWaitHandle {
  static WaitHandle Make(int descriptor, WaitHandle::Kind kind) { return {descriptor, kind}; }
  static int Descriptor(const WaitHandle& handle) { return handle.descriptor_; }
};

// A handle that is ready while `descriptor` has data to read, and also once the
// other end has hung up or the descriptor reports an error, so that a backend waiting
// for characters notices a dropped line. The descriptor stays owned by the caller and
// must stay open for as long as the handle is waited on.
inline WaitHandle ReadableDescriptorHandle(int descriptor) {
  return PosixWaitHandle::Make(descriptor, WaitHandle::Kind::kReadable);
}

}  // namespace dialvane
