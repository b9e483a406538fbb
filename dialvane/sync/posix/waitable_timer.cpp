#include "dialvane/sync/waitable_timer.h"

#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "common/clock.h"
#include "common/fatal.h"
#include "dialvane/sync/posix/posix_wait_handle.h"

// The timer is a one-shot timerfd on the monotonic clock. Its expiration count is
// never read, so once it has fired the descriptor stays readable (signalled) until the
// next timerfd_settime, which clears the count.

namespace dialvane {
namespace {

constexpr const char* kCreateFailure = "CreateWaitableTimer() failure";
constexpr const char* kCloseFailure = "CloseWaitableTimer() failure";
constexpr const char* kSetFailure = "SetWaitableTimer() failure";

// A zero it_value disarms a timerfd, so "due now" is expressed as an absolute time
// that has long passed.
void FireNow(int descriptor) {
  itimerspec due{};
  due.it_value.tv_nsec = 1;
  if (timerfd_settime(descriptor, TFD_TIMER_ABSTIME, &due, nullptr) != 0) {
    common::Fatal(kSetFailure);
  }
  // The expiry is delivered by the kernel's timer machinery rather than by the call
  // itself; wait for it so that Start(0) is signalled when it returns.
  for (;;) {
    pollfd entry{descriptor, POLLIN, 0};
    const int count = poll(&entry, 1, -1);
    if (count < 0 && errno == EINTR) continue;
    if (count == 1 && entry.revents == POLLIN) return;
    common::Fatal(kSetFailure);
  }
}

}  // namespace

CWaitableTimer::CWaitableTimer()
    : descriptor_(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK)) {
  if (descriptor_ < 0) common::Fatal(kCreateFailure);
}

CWaitableTimer::CWaitableTimer(std::uint32_t milliseconds) : CWaitableTimer() {
  Start(milliseconds);
}

CWaitableTimer::~CWaitableTimer() {
  if (close(descriptor_) != 0) common::Fatal(kCloseFailure);
}

void CWaitableTimer::Start(std::uint32_t milliseconds) {
  const std::chrono::nanoseconds delay = common::Scaled(std::chrono::milliseconds(milliseconds));
  if (delay.count() == 0) {
    FireNow(descriptor_);
    return;
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(delay);
  itimerspec due{};
  due.it_value.tv_sec = static_cast<time_t>(seconds.count());
  due.it_value.tv_nsec = static_cast<long>((delay - seconds).count());
  if (timerfd_settime(descriptor_, 0, &due, nullptr) != 0) common::Fatal(kSetFailure);
}

WaitHandle CWaitableTimer::Handle() const {
  return PosixWaitHandle::Make(descriptor_, WaitHandle::Kind::kTimer);
}

}  // namespace dialvane
