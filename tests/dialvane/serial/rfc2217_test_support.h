#pragma once
// Helpers of the network serial port tests: wire bytes written as hex, and a loop that
// drives a device the way the port driver does.

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "dialvane/serial/port_device.h"
#include "dialvane/sync/posix/posix_wait_handle.h"

namespace dialvane::rfc2217_test {

// "ff fb 03" -> {0xff, 0xfb, 0x03}; blanks anywhere.
inline std::vector<std::uint8_t> Bytes(std::string_view hex) {
  std::vector<std::uint8_t> bytes;
  int high = -1;
  for (const char c : hex) {
    if (c == ' ') continue;
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      throw std::invalid_argument("not hex: " + std::string(hex));
    }
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<std::uint8_t>(high * 16 + digit));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("odd hex: " + std::string(hex));
  return bytes;
}

inline std::string Hex(std::span<const std::uint8_t> bytes) {
  std::string hex;
  for (const std::uint8_t byte : bytes) {
    char pair[4];
    std::snprintf(pair, sizeof pair, hex.empty() ? "%02x" : " %02x", byte);
    hex += pair;
  }
  return hex;
}

inline std::vector<std::uint8_t> Text(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

inline bool Contains(const std::vector<std::uint8_t>& haystack, std::string_view needle) {
  return std::string_view(reinterpret_cast<const char*>(haystack.data()), haystack.size())
             .find(needle) != std::string_view::npos;
}

// Polls the device's descriptor, reads what arrives and writes what waits, as the port
// driver's thread does, until a condition holds.
class DevicePump {
 public:
  explicit DevicePump(PortDevice& device) : device_(device) {}

  // Runs until `done()` is true (checked before each wait) or `limit` passes; false on
  // the time limit. A line that goes away ends it too (see gone()).
  bool Until(const std::function<bool()>& done,
             std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (done()) return true;
      if (gone_) return false;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      // Short waits: conditions may hang on the device's own clock as well.
      Step(std::min<int>(static_cast<int>(left.count()), 20));
    }
  }

  // Offers all of `bytes`, waiting while the device holds as much as it should.
  bool SendAll(std::span<const std::uint8_t> bytes,
               std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::size_t offset = 0;
    return Until(
        [&] {
          while (offset < bytes.size()) {
            std::size_t taken = 0;
            int error = 0;
            if (!device_.Send(bytes.subspan(offset), taken, error)) {
              gone_ = true;
              error_ = error;
              return false;
            }
            if (taken == 0) return false;
            offset += taken;
          }
          return device_.OutputQueued() == 0;
        },
        limit);
  }

  std::vector<std::uint8_t>& received() { return received_; }
  bool gone() const { return gone_; }
  int error() const { return error_; }

 private:
  void Step(int timeout_ms) {
    pollfd entry{PosixWaitHandle::Descriptor(device_.ReadyHandle()), POLLIN, 0};
    if (device_.WantsWritable()) entry.events |= POLLOUT;
    if (poll(&entry, 1, timeout_ms) <= 0) return;
    int error = 0;
    if ((entry.revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !device_.Receive(received_, error)) {
      gone_ = true;
      error_ = error;
      return;
    }
    if ((entry.revents & POLLOUT) != 0 && !device_.Flush(error)) {
      gone_ = true;
      error_ = error;
    }
  }

  PortDevice& device_;
  std::vector<std::uint8_t> received_;
  bool gone_ = false;
  int error_ = 0;
};

}  // namespace dialvane::rfc2217_test
