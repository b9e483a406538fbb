#pragma once
// A PortDevice that reports its modem lines among the data, as a network serial server
// does: the test hands it deliveries, each a run of bytes with the line changes that
// came between them, and the port receives every delivery handed over so far in one
// Receive. A socket pair only wakes the port.

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "dialvane/serial/port_device.h"
#include "dialvane/sync/posix/posix_wait_handle.h"

namespace dialvane::testing {

class ReportedLinesDevice final : public PortDevice {
 public:
  struct Shared {
    std::mutex mutex;
    std::vector<std::uint8_t> data;   // handed over, not yet received
    std::vector<LineChange> changes;  // their places are offsets in `data`
    ModemStatus reported{.cts = true, .dsr = true, .ring = false, .dcd = true, .known = true};
    ModemStatus lines = reported;          // as of the last Receive
    std::vector<LineChange> last_changes;  // of the last Receive, for TakeLineChanges
  };

  ReportedLinesDevice(int wake_end, Shared& shared) : wake_end_(wake_end), shared_(shared) {}
  ~ReportedLinesDevice() override { close(wake_end_); }

  WaitHandle ReadyHandle() const override { return ReadableDescriptorHandle(wake_end_); }
  bool Receive(std::vector<std::uint8_t>& data, int&) override {
    char drained[64];
    while (recv(wake_end_, drained, sizeof drained, MSG_DONTWAIT) > 0) {
    }
    std::lock_guard lock(shared_.mutex);
    const std::size_t base = data.size();
    data.insert(data.end(), shared_.data.begin(), shared_.data.end());
    shared_.data.clear();
    shared_.last_changes.clear();
    for (LineChange change : shared_.changes) {
      change.offset += base;
      shared_.last_changes.push_back(change);
      shared_.lines = change.status;
    }
    shared_.changes.clear();
    return true;
  }
  std::vector<LineChange> TakeLineChanges() override {
    std::lock_guard lock(shared_.mutex);
    return std::exchange(shared_.last_changes, {});
  }
  bool Send(std::span<const std::uint8_t> bytes, std::size_t& taken, int&) override {
    taken = bytes.size();
    return true;
  }
  bool WantsWritable() const override { return false; }
  bool Flush(int&) override { return true; }
  std::size_t OutputQueued() override { return 0; }
  ModemStatus Status() override {
    std::lock_guard lock(shared_.mutex);
    return shared_.lines;
  }
  bool NeedsStatusPolling() const override { return false; }
  void SetDtr(bool) override {}
  void SetRts(bool) override {}
  void Apply(const PortSettings&) override {}
  void PurgeOutput() override {}
  void PurgeInput() override {}

 private:
  const int wake_end_;
  Shared& shared_;
};

// The device and the test's end of it.
class ReportedLines {
 public:
  ReportedLines() {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) std::abort();
    device_end_ = ends[0];
    test_end_ = ends[1];
  }
  ~ReportedLines() { close(test_end_); }

  // Only once: the device owns its end of the socket pair.
  std::unique_ptr<PortDevice> MakeDevice() {
    return std::make_unique<ReportedLinesDevice>(device_end_, shared_);
  }

  // Hands over `bytes`, then the lines as `after` from there on.
  void Send(std::string_view bytes) { Deliver(bytes, nullptr); }
  void SendThenLines(std::string_view bytes, const ModemStatus& after) { Deliver(bytes, &after); }
  // Lets the port receive what was handed over.
  void Wake() {
    if (write(test_end_, "w", 1) != 1) std::abort();
  }

 private:
  void Deliver(std::string_view bytes, const ModemStatus* after) {
    std::lock_guard lock(shared_.mutex);
    shared_.data.insert(shared_.data.end(), bytes.begin(), bytes.end());
    if (after != nullptr) shared_.changes.push_back({shared_.data.size(), *after});
  }

  int device_end_ = -1;
  int test_end_ = -1;
  ReportedLinesDevice::Shared shared_;
};

}  // namespace dialvane::testing
