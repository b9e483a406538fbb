// The device against a network serial server nobody here wrote: Debian's ser2net,
// with one end of a socat pty pair as its serial device and the test at the other end.
// ser2net never acknowledges DTR and RTS changes on a pty and answers several commands
// with codes of its own; nothing of that may hold the line up.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dialvane/serial/posix/rfc2217_device.h"
#include "tests/dialvane/serial/rfc2217_test_support.h"
#include "tests/dialvane/serial/socat_pty_pair.h"
#include "support/child_process.h"

namespace dialvane {
namespace {

using rfc2217_test::DevicePump;
using rfc2217_test::Text;
using testing_support::ChildProcess;

constexpr const char* kSer2net = "/usr/sbin/ser2net";
constexpr const char* kSocat = testing_pty::SocatPtyPair::kSocat;

// A port that was free a moment ago (the kernel does not hand it out again at once).
int FreePort() {
  const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  close(probe);
  return ntohs(address.sin_port);
}

class Ser2netTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {kSer2net, kSocat}) {
      if (access(program, X_OK) != 0) {
        GTEST_SKIP() << program << " is not installed (./dev setup installs ser2net and socat)";
      }
    }
    char pattern[] = "/tmp/dv-rfc2217-ser2net-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    pty_ = std::make_unique<testing_pty::SocatPtyPair>();
    const std::string server_end = pty_->near();
    const std::string line_end = pty_->far();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);

    const int port = FreePort();
    address_ = "rfc2217://127.0.0.1:" + std::to_string(port);
    std::ofstream(dir_ / "ser2net.yaml")
        << "%YAML 1.1\n---\n"
        << "connection: &line\n"
        << "    accepter: telnet(rfc2217),tcp,127.0.0.1," << port << "\n"
        << "    enable: on\n"
        << "    connector: serialdev," << server_end << ",9600n81,local\n";
    ser2net_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{kSer2net, "-n", "-u", "-P", (dir_ / "ser2net.pid").string(), "-c",
                                 (dir_ / "ser2net.yaml").string()});

    // ser2net listens once it has read its configuration; until then it refuses.
    for (;;) {
      DeviceOpenResult result = OpenRfc2217Device(address_);
      if (result.device) {
        device_ = std::move(result.device);
        break;
      }
      ASSERT_EQ(result.error, ECONNREFUSED) << std::strerror(result.error);
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "ser2net does not listen";
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pump_ = std::make_unique<DevicePump>(*device_);

    line_ = open(line_end.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(line_, 0) << std::strerror(errno);
  }

  void TearDown() override {
    pump_.reset();
    device_.reset();
    if (line_ >= 0) close(line_);
    ser2net_.reset();
    pty_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // Reads `count` bytes from the far end of the line, pumping the device meanwhile.
  std::vector<std::uint8_t> ReadLine(std::size_t count) {
    std::vector<std::uint8_t> bytes;
    pump_->Until([&] {
      std::uint8_t buffer[512];
      ssize_t got;
      while ((got = read(line_, buffer, sizeof buffer)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
      return bytes.size() >= count;
    });
    return bytes;
  }

  void WriteLine(const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t count = write(line_, bytes.data() + done, bytes.size() - done);
      if (count > 0) {
        done += static_cast<std::size_t>(count);
      } else {
        pollfd entry{line_, POLLOUT, 0};
        poll(&entry, 1, 100);
      }
    }
  }

  // Both directions still carry bytes.
  void ExpectExchange(const std::string& out, const std::string& in) {
    ASSERT_TRUE(pump_->SendAll(Text(out)));
    EXPECT_EQ(ReadLine(out.size()), Text(out));
    const std::size_t before = pump_->received().size();
    WriteLine(Text(in));
    EXPECT_TRUE(pump_->Until([&] { return pump_->received().size() >= before + in.size(); }));
    EXPECT_EQ(
        std::vector<std::uint8_t>(pump_->received().begin() + static_cast<std::ptrdiff_t>(before),
                                  pump_->received().end()),
        Text(in));
  }

  std::filesystem::path dir_;
  std::unique_ptr<testing_pty::SocatPtyPair> pty_;
  std::unique_ptr<ChildProcess> ser2net_;
  std::string address_;
  std::unique_ptr<PortDevice> device_;
  std::unique_ptr<DevicePump> pump_;
  int line_ = -1;
};

TEST_F(Ser2netTest, EveryByteValueCrossesBothWays) {
  std::vector<std::uint8_t> all;
  for (int value = 0; value < 256; ++value)
    all.push_back(static_cast<std::uint8_t>(value));

  ASSERT_TRUE(pump_->SendAll(all));
  EXPECT_EQ(ReadLine(all.size()), all);

  WriteLine(all);
  EXPECT_TRUE(pump_->Until([&] { return pump_->received().size() >= all.size(); }));
  EXPECT_EQ(pump_->received(), all);
}

TEST_F(Ser2netTest, UnacknowledgedCommandsHoldNothingUp) {
  PortSettings settings;
  settings.baud_rate = 115200;
  settings.data_bits = 7;
  settings.parity = Parity::kEven;
  settings.stop_bits = StopBits::kTwo;
  device_->Apply(settings);
  device_->SetDtr(false);
  device_->SetDtr(true);
  device_->SetRts(false);
  device_->SetRts(true);
  device_->PurgeInput();
  device_->PurgeOutput();
  ExpectExchange("AT\r", "\r\nOK\r\n");

  // ser2net set the rate and the stop bits on its side of the pty pair. (A pty keeps
  // 8 data bits and no parity whatever it is told, so those cannot be seen here.)
  const int server_end = open(pty_->near().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(server_end, 0) << std::strerror(errno);
  termios mode{};
  ASSERT_EQ(tcgetattr(server_end, &mode), 0);
  close(server_end);
  EXPECT_EQ(cfgetospeed(&mode), static_cast<speed_t>(B115200));
  EXPECT_NE(mode.c_cflag & CSTOPB, 0u);

  // The working configuration, RTS handshake included.
  settings = PortSettings{};
  settings.baud_rate = 115200;
  settings.rts_control = RtsControl::kHandshake;
  settings.cts_output_flow = true;
  device_->Apply(settings);
  ExpectExchange("ATI\r", "\r\nser2net\r\n");
}

TEST_F(Ser2netTest, ASecondOpenWhileOneIsConnectedIsBusy) {
  const DeviceOpenResult second = OpenRfc2217Device(address_);
  EXPECT_EQ(second.failure, OpenFailure::kBusy);
  EXPECT_EQ(second.error, EBUSY);
  ExpectExchange("AT\r", "OK\r\n");
}

TEST_F(Ser2netTest, TheServerGoingAwayEndsTheLine) {
  ser2net_.reset();  // killed
  EXPECT_FALSE(pump_->Until([] { return false; }));
  EXPECT_TRUE(pump_->gone());
  EXPECT_TRUE(pump_->error() == EPIPE || pump_->error() == ECONNRESET)
      << std::strerror(pump_->error());
}

}  // namespace
}  // namespace dialvane
