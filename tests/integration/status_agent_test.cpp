// The agent's status file and `tarnwick --status`, through the real programs: the agent
// under monitor-sim relaying station reports to two opc-sims, one of them down. The
// file counts the rows that wait for each server from the database and names the
// server that does not answer; a reader never sees it half written; --status tells a
// running agent, one that ended and a folder without a status file apart.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "common/packed_record.h"
#include "support/child_process.h"
#include "tests/integration/agent_workspace.h"
#include "tests/integration/uplink_fixture.h"

namespace tarnwick::testing_support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using ::testing_support::ChildProcess;


class StatusAgentTest : public ::testing::Test {
 protected:
  fs::path StatusFile() const { return workspace_.home() / "tarnwick.status"; }

  json ReadStatus() const {
    std::ifstream in(StatusFile(), std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return json::parse(text, nullptr, false);
  }

  struct StatusRun {
    int code;
    std::string output;
  };
  StatusRun RunStatus(const fs::path& home) const {
    ChildProcess status(
        {std::string(DV_BIN_DIR) + "/tarnwick", "--status", "--home", home.string()});
    const int code = status.Finish(20s);
    std::string output;
    for (const std::string& line : status.lines())
      output += line + "\n";
    return {code, output + status.error_output()};
  }

  // A 686-byte "StationInfo" block of station `device`, as a monitor-sim step.
  std::string Station(int device) const {
    std::vector<uint8_t> block(686, 0);
    common::PackedWriter fields(block);
    fields.SetI32(8, 4);
    fields.SetI32(16, device);
    return "sendfile StationInfo " +
           workspace_.WriteBlock("station-" + std::to_string(device), block);
  }

  static const json* Server(const json& status, const std::string& address) {
    for (const json& server : status["servers"]) {
      if (server["address"] == address) return &server;
    }
    return nullptr;
  }

  AgentWorkspace workspace_{"tarnwick-status"};
};

TEST_F(StatusAgentTest, TheFileCountsWhatWaitsForEachServerAndStatusTellsWhetherItRuns) {
  const StatusRun missing = RunStatus(workspace_.home());
  EXPECT_EQ(missing.code, 3);
  EXPECT_EQ(missing.output,
            "tarnwick: not running: no status file " + StatusFile().string() + "\n");

  OpcSimProcess first({}, workspace_.Path("first.ctl"));
  OpcSimProcess second({"--bind", kSecond, "--port", std::to_string(first.port()), "--down"},
                       workspace_.Path("second.ctl"));
  std::ofstream(workspace_.home() / "OpcTarnwick.ini", std::ios::binary)
      << "[Agent]\r\nName=relay\r\n[OpcServers]\r\nCount=2\r\n1=" << kFirst << "\r\n2=" << kSecond
      << "\r\nUsePort=1\r\nPort=" << first.port() << "\r\n";

  // A reader that reads the file over and over while the agent runs and rewrites it.
  std::atomic<bool> reading{true};
  std::atomic<int> reads{0};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (reading) {
      std::ifstream in(StatusFile(), std::ios::binary);
      const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      if (!text.empty()) {
        ++reads;
        const json status = json::parse(text, nullptr, false);
        if (status.is_discarded() || !status.contains("servers")) ++torn;
      }
      std::this_thread::sleep_for(1ms);
    }
  });

  const std::string go = workspace_.Path("go");
  // Timers at a twentieth: sending starts after 0.5 s, the file is refreshed every 0.25 s.
  ChildProcess run(workspace_.MonitorSimWithAgent({Station(701), Station(702), Station(703),
                                                   "wait-file " + go + " 60000", "exit"}),
                   workspace_.Environment("0.05"));

  json status;
  const bool settled = WaitUntil(
      [&] {
        status = ReadStatus();
        if (status.is_discarded()) return false;
        const json* up = Server(status, kFirst);
        const json* down = Server(status, kSecond);
        return status["sending"] == true && up != nullptr && (*up)["unsent"] == 0 &&
               down != nullptr && (*down)["unsent"] == 3 && (*down)["answering"] == false;
      },
      30s);
  ASSERT_TRUE(settled) << status.dump(2);
  EXPECT_EQ(status["state"], "running");
  EXPECT_EQ((*Server(status, kFirst))["answering"], true);
  EXPECT_TRUE(Server(status, kSecond)->contains("oldest_unsent"));

  const StatusRun running = RunStatus(workspace_.home());
  EXPECT_EQ(running.code, 0) << running.output;
  EXPECT_EQ(running.output.rfind("tarnwick: running (pid " +
                                     std::to_string(status["pid"].get<int>()) + "), status of ",
                                 0),
            0u)
      << running.output;
  EXPECT_NE(running.output.find("           sending: on\n"), std::string::npos) << running.output;
  EXPECT_NE(running.output.find("  server 127.0.0.1: nothing unsent\n"), std::string::npos)
      << running.output;
  EXPECT_NE(running.output.find("  server 127.0.0.2: 3 unsent, oldest "), std::string::npos)
      << running.output;
  EXPECT_NE(running.output.find(", not answering\n"), std::string::npos) << running.output;

  std::ofstream(go) << "go";
  EXPECT_EQ(run.Finish(60s), 0) << run.error_output();
  reading = false;
  reader.join();
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  EXPECT_GT(reads, 0);

  const json ended = ReadStatus();
  ASSERT_FALSE(ended.is_discarded());
  EXPECT_EQ(ended["state"], "stopped");
  EXPECT_EQ(ended["sending"], false);
  // What was left unsent stays counted: it waits in the database for the next run.
  EXPECT_EQ((*Server(ended, kSecond))["unsent"], 3);

  const StatusRun after = RunStatus(workspace_.home());
  EXPECT_EQ(after.code, 3) << after.output;
  EXPECT_EQ(after.output.rfind("tarnwick: not running; last status from ", 0), 0u) << after.output;
  EXPECT_NE(after.output.find(" (it ended normally)\n"), std::string::npos) << after.output;
  EXPECT_NE(after.output.find("  server 127.0.0.2: 3 unsent, oldest "), std::string::npos)
      << after.output;
}

}  // namespace
}  // namespace tarnwick::testing_support
