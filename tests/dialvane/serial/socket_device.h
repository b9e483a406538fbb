/*
 * Stands in for a serial port in tests. A SocketDevice reads and writes one end of a Unix stream
 * socket pair, while SocketLine keeps the other end and plays the modem: it writes bytes in, reads
 * what the computer sent, and closes its end to hang up. Both work on one Shared record. The test
 * sets modem status and output refusal there, and the device records DTR changes, applied settings
 * and purge counts for the test to check. A SocketLine must outlive every device it makes, because
 * each device holds a reference to its Shared.
 */
#pragma once
// A PortDevice over one end of a socket pair: the test holds the other end as "the
// line", and sets the modem lines by hand. It reports the lines only when asked, like
// a local tty, and can refuse output to stand in for a full line.

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "dialvane/serial/port_device.h"
#include "dialvane/sync/posix/posix_wait_handle.h"

namespace dialvane::testing {

class SocketDevice final : public PortDevice {
 public:
  // State seen by both the test and the device; the device's methods and SetLines take mutex for
  // each access.
  struct Shared {
    std::mutex mutex;
    ModemStatus status{.cts = true, .dsr = false, .ring = false, .dcd = false, .known = true};
    bool dtr = false;
    bool rts = false;
    // Counts only real transitions: SetDtr(true) twice from false adds 1, not 2.
    int dtr_changes = 0;
    PortSettings applied;
    // While true, Send takes nothing and still reports success, as a line that cannot accept
    // output would.
    bool refuse_output = false;
    int output_purges = 0;
    int input_purges = 0;
  };

  SocketDevice(int descriptor, Shared& shared) : descriptor_(descriptor), shared_(shared) {}
  ~SocketDevice() override { close(descriptor_); }

  WaitHandle ReadyHandle() const override { return ReadableDescriptorHandle(descriptor_); }
  // The descriptor behind ReadyHandle().
  int Descriptor() const { return descriptor_; }
  // Drains everything waiting in 4096-byte reads until the socket would block. For example, 10,000
  // waiting bytes are read as 4096, 4096 and 1808, then EAGAIN returns true. A recv of 0 means the
  // far end closed and is reported as EPIPE.
  bool Receive(std::vector<std::uint8_t>& data, int& error) override {
    std::uint8_t buffer[4096];
    for (;;) {
      const ssize_t got = recv(descriptor_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got > 0) {
        data.insert(data.end(), buffer, buffer + got);
        continue;
      }
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (got < 0 && errno == EINTR) continue;
      error = got == 0 ? EPIPE : errno;
      return false;
    }
  }
  // taken is cleared first, so a refusal or a full socket returns true with 0 taken. MSG_NOSIGNAL
  // turns a closed peer into an EPIPE error instead of a SIGPIPE.
  bool Send(std::span<const std::uint8_t> bytes, std::size_t& taken, int& error) override {
    taken = 0;
    {
      std::lock_guard lock(shared_.mutex);
      if (shared_.refuse_output) return true;
    }
    const ssize_t sent = send(descriptor_, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent >= 0) {
      taken = static_cast<std::size_t>(sent);
      return true;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    error = errno;
    return false;
  }
  // Nothing is buffered beyond the socket itself, so there is never queued output to wait on or
  // flush.
  bool WantsWritable() const override { return false; }
  bool Flush(int&) override { return true; }
  std::size_t OutputQueued() override { return 0; }
  ModemStatus Status() override {
    std::lock_guard lock(shared_.mutex);
    return shared_.status;
  }
  // Changes made through SetLines raise no readiness on the descriptor, so a caller sees them only
  // by polling Status().
  bool NeedsStatusPolling() const override { return true; }
  void SetDtr(bool on) override {
    std::lock_guard lock(shared_.mutex);
    if (on != shared_.dtr) ++shared_.dtr_changes;
    shared_.dtr = on;
  }
  void SetRts(bool on) override {
    std::lock_guard lock(shared_.mutex);
    shared_.rts = on;
  }
  void Apply(const PortSettings& settings) override {
    std::lock_guard lock(shared_.mutex);
    shared_.applied = settings;
  }
  void PurgeOutput() override {
    std::lock_guard lock(shared_.mutex);
    ++shared_.output_purges;
  }
  void PurgeInput() override {
    std::lock_guard lock(shared_.mutex);
    ++shared_.input_purges;
  }

 private:
  const int descriptor_;
  Shared& shared_;
};

// A device and the far end of its line.
struct SocketLine {
  SocketLine() {
    int ends[2];
    // Tests cannot run without the pair, so a failure aborts instead of returning.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) std::abort();
    device_end = ends[0];
    far_end = ends[1];
  }
  // Only the far end is closed here: device_end is closed by the SocketDevice that MakeDevice
  // hands it to. After HangUp, far_end is -1 and is skipped.
  ~SocketLine() {
    if (far_end >= 0) close(far_end);
  }
  std::unique_ptr<PortDevice> MakeDevice() {
    return std::make_unique<SocketDevice>(device_end, shared);
  }
  void SetLines(bool dsr, bool dcd, bool cts = true) {
    std::lock_guard lock(shared.mutex);
    shared.status.dsr = dsr;
    shared.status.dcd = dcd;
    shared.status.cts = cts;
  }
  void SendFromModem(std::string_view bytes) const {
    if (write(far_end, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      std::abort();
    }
  }
  // Everything the computer sent, waiting up to `count` bytes or a second.
  std::string ReceiveAtModem(std::size_t count) const {
    std::string got;
    // The wait actually ends after five seconds, and whatever arrived by then is returned,
    // possibly fewer than count bytes.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (got.size() < count && std::chrono::steady_clock::now() < until) {
      char buffer[4096];
      const ssize_t n =
          recv(far_end, buffer, std::min(sizeof buffer, count - got.size()), MSG_DONTWAIT);
      if (n > 0) {
        got.append(buffer, static_cast<std::size_t>(n));
      } else {
        usleep(1000);
      }
    }
    return got;
  }
  // After this, the device's next Receive sees end of stream and fails with EPIPE.
  void HangUp() {
    close(far_end);
    far_end = -1;
  }

  int device_end = -1;
  int far_end = -1;
  SocketDevice::Shared shared;
};

}  // namespace dialvane::testing
