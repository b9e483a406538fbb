#include "dialvane/sync/wait_for.h"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>

#include "common/fatal.h"
#include "dialvane/sync/posix/posix_wait_handle.h"

namespace dialvane {
namespace {

constexpr const char* kFailure = "WaitFor() failure";

enum class Readiness { kNotReady, kReady, kFailed };

Readiness ReadinessOf(WaitHandle::Kind kind, short revents) {
  if (revents == 0) return Readiness::kNotReady;
  if ((revents & POLLNVAL) != 0) return Readiness::kFailed;
  if (kind == WaitHandle::Kind::kReadable) {
    // A hang-up or error on a port's character source is news for the port layer,
    // which learns of a dropped line by reading.
    return Readiness::kReady;
  }
  // Events, timers and semaphores only ever become readable; anything else means the
  // object is broken.
  if ((revents & (POLLERR | POLLHUP)) != 0) return Readiness::kFailed;
  return Readiness::kReady;
}

// False when the count is gone: another waiter took it after the poll.
bool TakeOneCount(int descriptor) {
  std::uint64_t taken = 0;
  for (;;) {
    const ssize_t got = read(descriptor, &taken, sizeof taken);
    if (got == sizeof taken) return true;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return false;
    common::Fatal(kFailure);
  }
}

}  // namespace

std::size_t WaitFor(std::span<const WaitHandle> handles) {
  if (handles.empty() || handles.size() > kMaximumWaitObjects) common::Fatal(kFailure);
  std::array<pollfd, kMaximumWaitObjects> entries;
  for (std::size_t i = 0; i < handles.size(); ++i) {
    if (!handles[i].IsValid()) common::Fatal(kFailure);
  }

  for (;;) {
    for (std::size_t i = 0; i < handles.size(); ++i) {
      entries[i] = pollfd{PosixWaitHandle::Descriptor(handles[i]), POLLIN, 0};
    }
    const int count = poll(entries.data(), handles.size(), -1);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) common::Fatal(kFailure);

    // Like a wait on the system's objects, one broken object fails the whole wait,
    // wherever it stands in the list.
    std::size_t ready = handles.size();
    for (std::size_t i = 0; i < handles.size(); ++i) {
      const Readiness readiness = ReadinessOf(handles[i].kind(), entries[i].revents);
      if (readiness == Readiness::kFailed) common::Fatal(kFailure);
      if (readiness == Readiness::kReady && ready == handles.size()) ready = i;
    }
    if (ready == handles.size()) continue;  // woken without a ready entry; poll again
    if (handles[ready].kind() == WaitHandle::Kind::kSemaphore &&
        !TakeOneCount(PosixWaitHandle::Descriptor(handles[ready]))) {
      // Lost the count to another waiter. What is signalled now may differ from what
      // this poll saw, so look again rather than fall through to a higher entry.
      continue;
    }
    return ready;
  }
}

}  // namespace dialvane
