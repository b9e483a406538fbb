// The device over real sockets, against small servers that play one part each: a
// refusing server, a talkative one, one that stops reading, one that goes away.

#include "dialvane/serial/posix/rfc2217_device.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dialvane/serial/rfc2217_codec.h"
#include "dialvane/serial/serial_port.h"
#include "dialvane/sync/posix/posix_wait_handle.h"
#include "dialvane/sync/wait_for.h"
#include "dialvane/sync/waitable_timer.h"
#include "tests/dialvane/serial/rfc2217_fake_server.h"
#include "tests/dialvane/serial/rfc2217_test_support.h"

namespace dialvane {
namespace {

using rfc2217_test::Bytes;
using rfc2217_test::Contains;
using rfc2217_test::DevicePump;
using rfc2217_test::FakeServer;
using rfc2217_test::Text;

// ser2net's offers on a new connection.
constexpr const char* kOffers = "ff fb 03 ff fd 03 ff fb 01 ff fe 01 ff fd 00 ff fb 00 ff fd 2c";
// Answers to the client's state masks (as ser2net gives them).
constexpr const char* kMaskAnswers = "ff fa 2c 6a 00 ff f0 ff fa 2c 6b 00 ff f0";

std::vector<std::uint8_t> Join(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> all;
  for (const auto& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Reads until the client has sent `part`; false if it went away first.
bool ReadUntil(int connection, const std::vector<std::uint8_t>& part) {
  std::vector<std::uint8_t> heard;
  while (std::search(heard.begin(), heard.end(), part.begin(), part.end()) == heard.end()) {
    pollfd entry{connection, POLLIN, 0};
    if (poll(&entry, 1, 30000) <= 0) return false;
    std::uint8_t buffer[256];
    const ssize_t count = recv(connection, buffer, sizeof buffer, 0);
    if (count <= 0) return false;
    heard.insert(heard.end(), buffer, buffer + count);
  }
  return true;
}

struct FailureCase {
  const char* address;
  OpenFailure failure;
  int error;
};

TEST(Rfc2217OpenTest, AMalformedAddressIsNotFound) {
  const FailureCase cases[] = {
      {"rfc2217://host", OpenFailure::kNotFound, EINVAL},
      {"rfc2217://127.0.0.1:0", OpenFailure::kNotFound, EINVAL},
      {"rfc2217:/127.0.0.1:7000", OpenFailure::kNotFound, EINVAL},
      {"rfc2217://[1:2:3]:7000", OpenFailure::kNotFound, EINVAL},  // no IPv6 address
  };
  for (const FailureCase& c : cases) {
    const DeviceOpenResult result = OpenRfc2217Device(c.address);
    EXPECT_EQ(result.device, nullptr) << c.address;
    EXPECT_EQ(result.failure, c.failure) << c.address;
    EXPECT_EQ(result.error, c.error) << c.address;
    EXPECT_EQ(result.reason, "it is not an rfc2217://HOST:PORT address") << c.address;
  }
}

TEST(Rfc2217OpenTest, APortNobodyListensOnIsNotFound) {
  // Bound but not listening: the port stays ours, and every connection is refused.
  const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int port = ntohs(address.sin_port);

  for (const std::string host : {"127.0.0.1", "[::1]", "localhost"}) {
    const DeviceOpenResult result =
        OpenRfc2217Device("rfc2217://" + host + ":" + std::to_string(port));
    if (host == "[::1]" && result.failure == OpenFailure::kOther) continue;  // no IPv6 here
    EXPECT_EQ(result.failure, OpenFailure::kNotFound) << host;
    EXPECT_EQ(result.error, ECONNREFUSED) << host << ": " << std::strerror(result.error);
    EXPECT_EQ(result.reason, "Connection refused") << host;
  }
  close(holder);
}

TEST(Rfc2217OpenTest, AHostThatDoesNotResolveIsNotFound) {
  const DeviceOpenResult result = OpenRfc2217Device("rfc2217://no-such-host.invalid:2217");
  if (result.failure == OpenFailure::kOther && result.error == EAGAIN) {
    GTEST_SKIP() << "no name server answers on this machine";
  }
  EXPECT_EQ(result.failure, OpenFailure::kNotFound);
  EXPECT_EQ(result.error, ENXIO);
  EXPECT_EQ(result.reason, "the host name is not known");
}

struct ServerCase {
  const char* name;
  FakeServer::Script script;
  OpenFailure failure;
};

TEST(Rfc2217OpenTest, APortIsBusyWhenTheServerClosesBeforeItStartsASession) {
  const ServerCase cases[] = {
      {"closes at once", [](int) {}, OpenFailure::kBusy},
      {"resets at once", [](int connection) { FakeServer::Reset(connection); }, OpenFailure::kBusy},
      {"says why and closes",
       [](int connection) { FakeServer::Write(connection, Text("Port already in use\r\n")); },
       OpenFailure::kBusy},
      // ser2net: its option offers come before its refusal.
      {"offers options, says why and closes",
       [](int connection) {
         FakeServer::Write(connection, Join({Bytes(kOffers), Text("Port already in use\r\n")}));
       },
       OpenFailure::kBusy},
      {"offers options and answers the masks",
       [](int connection) {
         FakeServer::Write(connection, Join({Bytes(kOffers), Bytes(kMaskAnswers)}));
         FakeServer::ReadToEnd(connection);
       },
       OpenFailure::kNone},
      {"says nothing at all", [](int connection) { FakeServer::ReadToEnd(connection); },
       OpenFailure::kNone},
  };
  for (const ServerCase& c : cases) {
    FakeServer server(c.script);
    const DeviceOpenResult result = OpenRfc2217Device(server.address());
    EXPECT_EQ(result.failure, c.failure) << c.name;
    if (c.failure == OpenFailure::kBusy) {
      EXPECT_EQ(result.error, EBUSY) << c.name;
      EXPECT_EQ(result.reason,
                "the server turned the connection away (is another client using the port?)")
          << c.name;
    }
    EXPECT_EQ(result.device != nullptr, c.failure == OpenFailure::kNone) << c.name;
  }
}

TEST(Rfc2217DeviceTest, WhatCameBeforeTheSessionStartedIsNotLost) {
  FakeServer server([](int connection) {
    FakeServer::Write(connection,
                      Join({Text("RING\r\n"), Bytes(kOffers), Bytes("ff fa 2c 6b 30 ff f0")}));
    FakeServer::ReadToEnd(connection);
  });
  DeviceOpenResult result = OpenRfc2217Device(server.address());
  ASSERT_NE(result.device, nullptr);
  PortDevice& device = *result.device;
  EXPECT_FALSE(device.NeedsStatusPolling());
  DevicePump pump(device);
  ASSERT_TRUE(pump.Until([&] { return device.Status().known; }));
  EXPECT_EQ(std::string(pump.received().begin(), pump.received().end()), "RING\r\n");
  EXPECT_EQ(device.Status(), (ModemStatus{true, true, false, false, true}));
}

TEST(Rfc2217DeviceTest, ADsrSensitivePortKeepsWhatCameBeforeTheDropInTheSameRead) {
  // A station's last bytes, the modem's report that DSR dropped, and the modem's own
  // NO CARRIER, all in one segment, as a server may well send them.
  std::atomic<bool> lines_up_seen{false};
  FakeServer server([&](int connection) {
    FakeServer::Write(connection, Join({Bytes(kMaskAnswers), Bytes("ff fa 2c 6b b0 ff f0")}));
    while (!lines_up_seen)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    FakeServer::Write(connection, Join({Text("ANSWER"), Bytes("ff fa 2c 6b 10 ff f0"),
                                        Text("\r\nNO CARRIER\r\n")}));
    FakeServer::ReadToEnd(connection);
  });
  DeviceOpenResult result = OpenRfc2217Device(server.address());
  ASSERT_NE(result.device, nullptr);
  SerialPort port(std::move(result.device));
  PortSettings settings;
  port.GetSettings(settings);
  settings.dsr_sensitivity = true;
  port.SetSettings(settings);
  ModemStatus lines;
  for (int i = 0; i < 500 && !(lines.known && lines.dsr); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(port.GetModemStatus(lines));
  }
  ASSERT_TRUE(lines.dsr);
  lines_up_seen = true;

  std::string got;
  COverlapped request;
  for (int i = 0; i < 6; ++i) {
    std::uint8_t byte = 0;
    if (port.Read(request, &byte) == IoStart::kPending) {
      CWaitableTimer limit(5000);
      ASSERT_EQ(WaitFor({request.Handle(), limit.Handle()}), 0u) << "after " << got;
    }
    std::uint32_t n = 0;
    ASSERT_TRUE(port.GetResult(request, n));
    got += static_cast<char>(byte);
  }
  EXPECT_EQ(got, "ANSWER");
  // What came after the drop is dropped: the next read stays pending.
  std::uint8_t byte = 0;
  ASSERT_EQ(port.Read(request, &byte), IoStart::kPending);
  CWaitableTimer quiet(300);
  EXPECT_EQ(WaitFor({request.Handle(), quiet.Handle()}), 1u);
  ASSERT_TRUE(port.GetModemStatus(lines));
  EXPECT_FALSE(lines.dsr);
  port.CancelIo();
}

TEST(Rfc2217DeviceTest, DataBeforeTheServerClosesIsDeliveredThenTheLineIsGone) {
  FakeServer server([](int connection) {
    FakeServer::Write(connection, Join({Bytes(kMaskAnswers), Text("NO CARRIER\r\n")}));
    shutdown(connection, SHUT_WR);
    FakeServer::ReadToEnd(connection);
  });
  DeviceOpenResult result = OpenRfc2217Device(server.address());
  ASSERT_NE(result.device, nullptr);
  DevicePump pump(*result.device);
  EXPECT_FALSE(pump.Until([] { return false; }));
  ASSERT_TRUE(pump.gone());
  EXPECT_EQ(pump.error(), EPIPE);
  EXPECT_TRUE(Contains(pump.received(), "NO CARRIER\r\n"));

  // Gone for good: every later call says so.
  std::vector<std::uint8_t> data;
  int error = 0;
  EXPECT_FALSE(result.device->Receive(data, error));
  EXPECT_EQ(error, EPIPE);
  std::size_t taken = 99;
  error = 0;
  EXPECT_FALSE(result.device->Send(Text("AT\r"), taken, error));
  EXPECT_EQ(taken, 0u);
  EXPECT_EQ(error, EPIPE);
}

TEST(Rfc2217DeviceTest, AResetConnectionIsGoneWithItsError) {
  FakeServer server([](int connection) {
    FakeServer::Write(connection, Bytes(kMaskAnswers));
    // Not before the client is open: a reset during the open would make it a refusal.
    if (ReadUntil(connection, Bytes("ff fa 2c 05 09 ff f0"))) FakeServer::Reset(connection);
  });
  DeviceOpenResult result = OpenRfc2217Device(server.address());
  ASSERT_NE(result.device, nullptr);
  result.device->SetDtr(false);
  DevicePump pump(*result.device);
  EXPECT_FALSE(pump.Until([] { return false; }));
  ASSERT_TRUE(pump.gone());
  EXPECT_EQ(pump.error(), ECONNRESET);
}

// A server that stops reading: the device takes no more than its bound, says it wants
// to write, and once the server reads again everything taken arrives, in order.
TEST(Rfc2217DeviceTest, OutputBacksUpToTheBoundAndDrainsWithoutLoss) {
  std::atomic<bool> read_again = false;
  std::vector<std::uint8_t> arrived;
  std::vector<std::uint8_t> taken_bytes;
  {
    FakeServer server(
        [&](int connection) {
          FakeServer::Write(connection, Bytes(kMaskAnswers));
          while (!read_again)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          rfc2217::TelnetDecoder decoder;
          for (const std::uint8_t byte : FakeServer::ReadToEnd(connection)) {
            const auto out = decoder.Feed(byte);
            if (out.kind == rfc2217::TelnetDecoder::Output::Kind::kData) {
              arrived.push_back(out.byte);
            }
          }
        },
        4096);
    // Leaving the scope, for whatever reason, lets the server read to the end.
    struct Release {
      std::atomic<bool>& flag;
      ~Release() { flag = true; }
    } release{read_again};

    DeviceOpenResult result = OpenRfc2217Device(server.address());
    ASSERT_NE(result.device, nullptr);
    PortDevice& device = *result.device;
    const int small = 4096;
    setsockopt(PosixWaitHandle::Descriptor(device.ReadyHandle()), SOL_SOCKET, SO_SNDBUF, &small,
               sizeof small);

    // Every third byte an IAC, so the escaping is part of what has to survive.
    std::vector<std::uint8_t> block(256 * 1024);
    for (std::size_t i = 0; i < block.size(); ++i) {
      block[i] = i % 3 == 0 ? 0xff : static_cast<std::uint8_t>(i);
    }
    std::size_t taken = 0;
    int error = 0;
    do {
      ASSERT_TRUE(device.Send(block, taken, error)) << std::strerror(error);
      taken_bytes.insert(taken_bytes.end(), block.begin(),
                         block.begin() + static_cast<std::ptrdiff_t>(taken));
    } while (taken == block.size());

    // The bound is on wire bytes: with every third byte doubled, 64 KiB of them hold
    // 48 KiB of the caller's bytes. More offers while the server still does not read
    // leave it there (the socket may take a little meanwhile).
    for (int offer = 0; offer < 5; ++offer) {
      EXPECT_GT(device.OutputQueued(), 0u);
      EXPECT_LE(device.OutputQueued(), 48u * 1024u);
      EXPECT_TRUE(device.WantsWritable());
      ASSERT_TRUE(device.Send(block, taken, error));
      EXPECT_LT(taken, block.size());
      taken_bytes.insert(taken_bytes.end(), block.begin(),
                         block.begin() + static_cast<std::ptrdiff_t>(taken));
    }

    read_again = true;
    DevicePump pump(device);
    EXPECT_TRUE(pump.Until([&] { return device.OutputQueued() == 0 && !device.WantsWritable(); }));
    // Read what the server said, so that closing ends the connection in order (unread
    // bytes would make it a reset, which may cost the server what it had not read yet).
    std::vector<std::uint8_t> said;
    EXPECT_TRUE(device.Receive(said, error));
    // Closing the device ends the server's reading; leaving the scope waits for it.
  }
  EXPECT_EQ(arrived.size(), taken_bytes.size());
  EXPECT_TRUE(arrived == taken_bytes);
}

}  // namespace
}  // namespace dialvane
