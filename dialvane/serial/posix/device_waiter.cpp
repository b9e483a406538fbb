/*
 * Lets a caller wait on a device descriptor while another caller can end that wait early: Wake()
 * adds to an event counter that Wait() polls beside the device and then drains. Wait() reports
 * which requested direction is ready, counting a hang-up or error as ready so that the next read
 * or write meets it.
 */
#include "dialvane/serial/device_waiter.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "common/fatal.h"
#include "dialvane/sync/posix/posix_wait_handle.h"

namespace dialvane {

DeviceWaiter::DeviceWaiter() : wake_descriptor_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (wake_descriptor_ < 0) common::Fatal("CreateFile() in <SerialPort> failure");
}

DeviceWaiter::~DeviceWaiter() {
  close(wake_descriptor_);
}

DeviceWaiter::Ready DeviceWaiter::Wait(WaitHandle device, bool read, bool write, int timeout_ms) {
  pollfd entries[2] = {{wake_descriptor_, POLLIN, 0}, {PosixWaitHandle::Descriptor(device), 0, 0}};
  if (read) entries[1].events |= POLLIN;
  if (write) entries[1].events |= POLLOUT;
  // A descriptor polled for nothing would still report a hang-up at once, over and
  // over; leave it out until there is something to do with it.
  const nfds_t count = entries[1].events != 0 ? 2 : 1;
  const int ready = poll(entries, count, timeout_ms);
  if (ready < 0 && errno != EINTR) common::Fatal("WaitCommEvent() in <SerialPort> failure");
  Ready found;
  // A timeout or a poll interrupted by a signal returns with nothing ready.
  if (ready <= 0) return found;
  if (entries[0].revents != 0) {
    std::uint64_t drained = 0;
    // One read resets the counter, so several Wake() calls are used up by a single wait.
    if (::read(wake_descriptor_, &drained, sizeof drained) < 0 && errno != EAGAIN) {
      common::Fatal("WaitCommEvent() in <SerialPort> failure");
    }
  }
  if (count == 2) {
    const short revents = entries[1].revents;
    found.receive = read && (revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    found.flush = write && (revents & (POLLOUT | POLLERR | POLLHUP)) != 0;
  }
  return found;
}

void DeviceWaiter::Wake() {
  const std::uint64_t one = 1;
  // EAGAIN means the counter is full, so a wake is already pending.
  if (::write(wake_descriptor_, &one, sizeof one) < 0 && errno != EAGAIN) {
    common::Fatal("SetEvent() in <SerialPort> failure");
  }
}

}  // namespace dialvane
