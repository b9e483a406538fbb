/*
 * Backs ManualResetEvent with a non-blocking eventfd; Wait and Test share PollReadable, and each
 * failing call ends the program with the owner's text for it.
 */
#include "dialvane/sync/manual_reset_event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "common/fatal.h"
#include "dialvane/sync/posix/posix_wait_handle.h"

// The event is an eventfd whose counter is the signalled state: non-zero means
// signalled. Set adds to it, Reset drains it, and waits only poll it, so any number of
// waiters see the same signal without consuming it.

namespace dialvane {
namespace {

enum class PollResult { kSignalled, kNotSignalled, kFailed };

// Retries an interrupted poll; with timeout -1 it blocks until readable, with 0 it answers at
// once, a zero count meaning not signalled.
PollResult PollReadable(int descriptor, int timeout_ms) {
  for (;;) {
    pollfd entry{descriptor, POLLIN, 0};
    const int count = poll(&entry, 1, timeout_ms);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return PollResult::kFailed;
    if (count == 0) return PollResult::kNotSignalled;
    if ((entry.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return PollResult::kFailed;
    return PollResult::kSignalled;
  }
}

}  // namespace

// A zero counter starts the event non-signalled; non-blocking makes Reset's read of a zero counter
// fail with EAGAIN instead of hanging.
ManualResetEvent::ManualResetEvent(const EventFailureTexts& texts)
    : texts_(texts), descriptor_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (descriptor_ < 0) common::Fatal(texts_.create);
}

ManualResetEvent::~ManualResetEvent() {
  if (close(descriptor_) != 0) common::Fatal(texts_.close);
}

void ManualResetEvent::Set() {
  // Counted before the write, so a thread that sees the descriptor readable and then loads with
  // acquire also sees what preceded Set.
  sets_.fetch_add(1, std::memory_order_release);
  const std::uint64_t one = 1;
  for (;;) {
    const ssize_t written = write(descriptor_, &one, sizeof one);
    if (written == sizeof one) return;
    if (written < 0 && errno == EINTR) continue;
    common::Fatal(texts_.set);
  }
}

void ManualResetEvent::Reset() {
  std::uint64_t count = 0;
  for (;;) {
    // One read returns the whole counter and zeroes it: after three Sets it reads 3 and the event
    // is non-signalled.
    const ssize_t got = read(descriptor_, &count, sizeof count);
    if (got == sizeof count) return;
    if (got < 0 && errno == EAGAIN) return;  // was not signalled
    if (got < 0 && errno == EINTR) continue;
    common::Fatal(texts_.reset);
  }
}

void ManualResetEvent::Wait() {
  if (PollReadable(descriptor_, -1) != PollResult::kSignalled) common::Fatal(texts_.wait);
  sets_.load(std::memory_order_acquire);
}

bool ManualResetEvent::Test() {
  switch (PollReadable(descriptor_, 0)) {
    case PollResult::kSignalled:
      sets_.load(std::memory_order_acquire);
      return true;
    case PollResult::kNotSignalled:
      return false;
    case PollResult::kFailed:
      break;
  }
  common::Fatal(texts_.test);
}

// Kind kEvent keeps WaitFor from reading the descriptor, so waits leave the event signalled.
WaitHandle ManualResetEvent::Handle() const {
  return PosixWaitHandle::Make(descriptor_, WaitHandle::Kind::kEvent);
}

}  // namespace dialvane
