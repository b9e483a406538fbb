#include "dialvane/sync/semaphore.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "common/fatal.h"
#include "dialvane/sync/posix/posix_wait_handle.h"

// An eventfd in semaphore mode: each read takes exactly one count (see WaitFor), and
// the descriptor polls readable while the count is above zero. Non-blocking, so a
// count taken by another thread between the poll and the read shows as EAGAIN rather
// than a hang.

namespace dialvane {

CSemaphore::CSemaphore(const char* create_failure)
    : descriptor_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE)) {
  if (descriptor_ < 0) common::Fatal(create_failure);
}

CSemaphore::~CSemaphore() {
  // The queues name no text for closing; closing a descriptor this object opened can
  // only fail for a descriptor that is already gone, and nothing else owns it.
  close(descriptor_);
}

void CSemaphore::Release(const char* failure) {
  const std::uint64_t one = 1;
  for (;;) {
    const ssize_t written = write(descriptor_, &one, sizeof one);
    if (written == sizeof one) return;
    if (written < 0 && errno == EINTR) continue;
    common::Fatal(failure);  // EAGAIN here means the count is at the eventfd's limit
  }
}

WaitHandle CSemaphore::Handle() const {
  return PosixWaitHandle::Make(descriptor_, WaitHandle::Kind::kSemaphore);
}

}  // namespace dialvane
