// A server that answers but never reports the modem lines of its own accord: the
// device asks once, and takes the answer.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "dialvane/serial/posix/rfc2217_device.h"
#include "tests/dialvane/serial/rfc2217_fake_server.h"
#include "tests/dialvane/serial/rfc2217_test_support.h"

namespace dialvane {
namespace {

using rfc2217_test::Bytes;
using rfc2217_test::DevicePump;
using rfc2217_test::FakeServer;

std::size_t Count(const std::vector<std::uint8_t>& bytes, const std::vector<std::uint8_t>& part) {
  std::size_t count = 0;
  for (auto at = bytes.begin();
       (at = std::search(at, bytes.end(), part.begin(), part.end())) != bytes.end(); ++at) {
    ++count;
  }
  return count;
}

// Reads what arrives within `limit`; false when the client went away.
bool ReadFor(int connection, std::chrono::milliseconds limit, std::vector<std::uint8_t>& heard) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    pollfd entry{connection, POLLIN, 0};
    if (poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
    std::uint8_t buffer[256];
    const ssize_t count = recv(connection, buffer, sizeof buffer, 0);
    if (count <= 0) return false;
    heard.insert(heard.end(), buffer, buffer + count);
  }
}

TEST(Rfc2217SilentServerTest, TheDeviceAsksForTheModemLinesOnce) {
  const std::vector<std::uint8_t> question = Bytes("ff fa 2c 07 ff f0");
  std::vector<std::uint8_t> heard;
  {
    FakeServer server([&](int connection) {
      // The masks' answers, as the protocol has them: no modem state in them.
      FakeServer::Write(connection, Bytes("ff fa 2c 6e 00 ff f0 ff fa 2c 6f ff ff ff f0"));
      while (Count(heard, question) == 0) {
        if (!ReadFor(connection, std::chrono::milliseconds(100), heard)) return;
      }
      // Time enough for many more questions (the device is polled every few ms), had
      // it a mind to ask them; then the answer.
      ReadFor(connection, std::chrono::milliseconds(300), heard);
      FakeServer::Write(connection, Bytes("ff fa 2c 6b b0 ff f0"));
      const std::vector<std::uint8_t> rest = FakeServer::ReadToEnd(connection);
      heard.insert(heard.end(), rest.begin(), rest.end());
    });
    DeviceOpenResult result = OpenRfc2217Device(server.address());
    ASSERT_NE(result.device, nullptr);
    PortDevice& device = *result.device;
    EXPECT_FALSE(device.Status().known);
    DevicePump pump(device);
    ASSERT_TRUE(pump.Until([&] { return device.Status().known; }));
    EXPECT_EQ(device.Status(), (ModemStatus{true, true, false, true, true}));
  }
  EXPECT_EQ(Count(heard, question), 1u);
}

}  // namespace
}  // namespace dialvane
