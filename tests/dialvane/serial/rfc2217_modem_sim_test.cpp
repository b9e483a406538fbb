// The device against modem-sim's network serial port: a modem that answers, hangs up
// on a DTR drop and reports its lines.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "dialvane/serial/posix/rfc2217_device.h"
#include "tests/dialvane/serial/rfc2217_test_support.h"
#include "support/child_process.h"

namespace dialvane {
namespace {

using rfc2217_test::Contains;
using rfc2217_test::DevicePump;
using rfc2217_test::Text;
using testing_support::ChildProcess;

// The simulator binary is looked up under the build's DV_BIN_DIR, so it has to be built before
// these tests run.
constexpr const char* kModemSim = DV_BIN_DIR "/modem-sim";

// One number that connects and keeps the call until the computer ends it.
constexpr const char* kScenario = R"({
  "numbers": { "5551": { "result": "CONNECT 9600", "delay_ms": 10 } }
})";

// Each test gets its own modem-sim process and its own temporary directory: SetUp starts the
// simulator and learns its address, the test opens devices against it, and TearDown ends the
// process and removes the directory.
class ModemSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/dv-rfc2217-modem-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::ofstream(dir_ / "scenario.json") << kScenario;
    // With "--port 0" the simulator's port is picked when it binds, so the test learns it only
    // from the simulator's first output line.
    modem_sim_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        kModemSim, "--port", "0", "--scenario", (dir_ / "scenario.json").string(), "--trace",
        (dir_ / "trace.txt").string()});
    const std::optional<std::string> first = modem_sim_->ReadLine(std::chrono::seconds(20));
    ASSERT_TRUE(first.has_value()) << "modem-sim did not start: " << modem_sim_->error_output();
    const std::string prefix = "listening on ";
    ASSERT_EQ(first->rfind(prefix, 0), 0u) << *first;
    address_ = "rfc2217://" + first->substr(prefix.size());
  }

  void TearDown() override {
    // The child process is dropped before its directory, which holds the scenario and trace files
    // it was given.
    modem_sim_.reset();
    std::filesystem::remove_all(dir_);
  }

  std::unique_ptr<PortDevice> Open() {
    DeviceOpenResult result = OpenRfc2217Device(address_);
    // EXPECT rather than ASSERT because a gtest ASSERT cannot return a value; on failure the
    // device is null and each caller asserts on that.
    EXPECT_EQ(result.failure, OpenFailure::kNone) << "error " << result.error;
    return std::move(result.device);
  }

  // Waits for a JSON event of modem-sim with this "event" name.
  std::optional<nlohmann::json> Event(const std::string& name) {
    // Lines are read in 200 ms waits for up to 20 s; lines that do not parse as JSON objects, and
    // events with other names, are consumed and lost, so an event read once cannot be found again.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      const std::optional<std::string> line = modem_sim_->ReadLine(std::chrono::milliseconds(200));
      if (!line) continue;
      // With exceptions turned off, text that is not JSON parses to a discarded value, which is
      // not an object and so is skipped.
      const nlohmann::json event = nlohmann::json::parse(*line, nullptr, false);
      if (event.is_object() && event.value("event", "") == name) return event;
    }
    return std::nullopt;
  }

  bool TraceHas(const std::string& text) {
    // The whole trace file is reread on every call, so the check can be polled inside pump.Until
    // while the simulator keeps appending.
    std::ifstream trace(dir_ / "trace.txt");
    const std::string all((std::istreambuf_iterator<char>(trace)),
                          std::istreambuf_iterator<char>());
    return all.find(text) != std::string::npos;
  }

  std::filesystem::path dir_;
  std::unique_ptr<ChildProcess> modem_sim_;
  std::string address_;
};

TEST_F(ModemSimTest, AnAtCommandGetsItsOk) {
  std::unique_ptr<PortDevice> device = Open();
  ASSERT_NE(device, nullptr);
  DevicePump pump(*device);
  ASSERT_TRUE(pump.SendAll(Text("AT\r")));
  EXPECT_TRUE(pump.Until([&] { return Contains(pump.received(), "\r\nOK\r\n"); }))
      << std::string(pump.received().begin(), pump.received().end());
}

TEST_F(ModemSimTest, SettingsReachTheModemsLine) {
  std::unique_ptr<PortDevice> device = Open();
  ASSERT_NE(device, nullptr);
  PortSettings settings;
  settings.baud_rate = 9600;
  settings.data_bits = 7;
  settings.parity = Parity::kEven;
  settings.stop_bits = StopBits::kTwo;
  device->Apply(settings);
  DevicePump pump(*device);
  // "9600 7E2" means 9600 baud, 7 data bits, even parity and two stop bits, as set just above.
  EXPECT_TRUE(pump.Until([&] { return TraceHas("computer format 9600 7E2"); }));

  // Back to the modem's own 115200 8N1: the modem understands the computer again.
  settings = PortSettings{};
  settings.baud_rate = 115200;
  settings.rts_control = RtsControl::kHandshake;
  settings.cts_output_flow = true;
  // Only the rate and the RTS and CTS flow settings change here; the trace check below expects the
  // fresh PortSettings to give 8N1.
  device->Apply(settings);
  ASSERT_TRUE(pump.SendAll(Text("AT\r")));
  EXPECT_TRUE(pump.Until([&] { return Contains(pump.received(), "\r\nOK\r\n"); }));
  EXPECT_TRUE(TraceHas("computer format 115200 8N1"));
  EXPECT_TRUE(TraceHas("flow=hardware"));
}

TEST_F(ModemSimTest, ADtrDropHangsUpAndTheLinesFollow) {
  std::unique_ptr<PortDevice> device = Open();
  ASSERT_NE(device, nullptr);
  EXPECT_FALSE(device->NeedsStatusPolling());
  DevicePump pump(*device);
  ASSERT_TRUE(pump.Until([&] { return device->Status().known; }));
  // Idle: CTS on, DSR and DCD only during a call (&S1, &C1).
  EXPECT_EQ(device->Status(), (ModemStatus{true, false, false, false, true}));

  ASSERT_TRUE(pump.SendAll(Text("ATD5551\r")));
  ASSERT_TRUE(pump.Until([&] {
    return Contains(pump.received(), "CONNECT 9600") && device->Status().dsr &&
           device->Status().dcd;
  })) << std::string(pump.received().begin(), pump.received().end());

  device->SetDtr(false);
  // Both DSR and DCD have to fall before the hangup event is looked for, and CTS is expected to
  // stay up through the hangup.
  EXPECT_TRUE(pump.Until([&] { return !device->Status().dsr && !device->Status().dcd; }));
  EXPECT_TRUE(device->Status().cts);
  const std::optional<nlohmann::json> hangup = Event("hangup");
  ASSERT_TRUE(hangup.has_value());
  EXPECT_EQ(hangup->value("by", ""), "dtr");

  // DTR back up: the modem takes commands again.
  device->SetDtr(true);
  // Clearing what was received keeps an earlier OK or CONNECT from satisfying the wait below.
  pump.received().clear();
  ASSERT_TRUE(pump.SendAll(Text("AT\r")));
  EXPECT_TRUE(pump.Until([&] { return Contains(pump.received(), "\r\nOK\r\n"); }));
}

TEST_F(ModemSimTest, ASecondOpenWhileOneIsConnectedIsBusy) {
  std::unique_ptr<PortDevice> first = Open();
  ASSERT_NE(first, nullptr);
  const DeviceOpenResult second = OpenRfc2217Device(address_);
  EXPECT_EQ(second.failure, OpenFailure::kBusy);
  EXPECT_EQ(second.error, EBUSY);
  EXPECT_EQ(second.device, nullptr);

  // The first one is undisturbed, and once it is closed the port is free again.
  DevicePump pump(*first);
  ASSERT_TRUE(pump.SendAll(Text("AT\r")));
  EXPECT_TRUE(pump.Until([&] { return Contains(pump.received(), "\r\nOK\r\n"); }));
  // Closing the first device frees the simulator's port, so a new open after it is expected to
  // succeed.
  first.reset();
  EXPECT_NE(Open(), nullptr);
}

}  // namespace
}  // namespace dialvane
