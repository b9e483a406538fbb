// The driver's status file and `dialvane --status`, through the real programs: the
// driver under monitor-sim dialling modem-sim, and on its own with typed commands. The
// file follows the port, the modem and the jobs; a reader never sees it half written;
// --status tells a running driver, one that ended and one that was killed apart.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/modem_sim_process.h"
#include "tests/integration/driver_workspace.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::ChildProcess;
using testing_support::DriverWorkspace;

constexpr double kTimeScale = 0.05;

class DriverStatusTest : public ::testing::Test {
 protected:
  void StartModem(const json& scenario) {
    modem_ = std::make_unique<dialvane::testing::ModemSimProcess>(scenario);
    ASSERT_FALSE(modem_->address().empty());
    workspace_.WriteConfig(1, {"COM1=" + modem_->address()});
  }

  // The workspace gives the driver the folder a systemd service would get.
  fs::path StatusFile() const { return workspace_.runtime_folder() / "dialvane.status"; }
  std::vector<std::string> Environment() const { return workspace_.Environment(); }

  // The file as it stands; nothing when it is missing or does not parse.
  std::optional<json> ReadStatus() const {
    const std::string text = DriverWorkspace::ReadFile(StatusFile());
    json status = json::parse(text, nullptr, false);
    if (text.empty() || status.is_discarded()) return std::nullopt;
    return status;
  }

  // Polls until the file satisfies `wanted`; answers the last content read.
  json WaitForStatus(const std::function<bool(const json&)>& wanted) const {
    const auto end = std::chrono::steady_clock::now() + 60s;
    json last;
    while (std::chrono::steady_clock::now() < end) {
      if (const std::optional<json> status = ReadStatus()) {
        last = *status;
        if (wanted(last)) return last;
      }
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "the status never got there; last: " << last.dump(2);
    return last;
  }

  struct StatusRun {
    int code;
    std::string output;
  };
  // `dialvane --status` as an operator runs it.
  StatusRun RunStatus() const {
    ChildProcess status({std::string(DV_BIN_DIR) + "/dialvane", "--status", "--config",
                         workspace_.config().string()},
                        {"RUNTIME_DIRECTORY=" + workspace_.runtime_folder().string()});
    const int code = status.Finish(20s);
    std::string output;
    for (const std::string& line : status.lines())
      output += line + "\n";
    return {code, output + status.error_output()};
  }

  // The finished job of `kind` in the file: the last one or an earlier one.
  static json Finished(const json& status, const std::string& kind) {
    if (!status["last_job"].is_null() && status["last_job"]["kind"] == kind)
      return status["last_job"];
    for (const json& job : status["earlier_jobs"]) {
      if (job["kind"] == kind) return job;
    }
    return nullptr;
  }

  DriverWorkspace workspace_{kTimeScale};
  std::unique_ptr<dialvane::testing::ModemSimProcess> modem_;
};

TEST_F(DriverStatusTest, TheFileFollowsTheModemAndTheJobsAndStatusTellsWhetherItRuns) {
  StartModem(
      {{"numbers",
        {{"+79000000002", {{"result", "NO CARRIER"}}},
         {"+79000000009",
          {{"result", "CONNECT 14400"}, {"station", {{"answer", "STATE"}, {"then", "keep"}}}}}}}});
  const std::string go = (workspace_.start_directory().parent_path() / "go").string();

  StatusRun before = RunStatus();
  EXPECT_EQ(before.code, 3);
  EXPECT_EQ(before.output, "dialvane: not running: no status file " + StatusFile().string() + "\n");

  // The second call keeps its line until its wait for data ends: 40 s at the time
  // scale, 2 s here.
  ChildProcess monitor(
      workspace_.MonitorCommand({"-e", "command Call to +79000000002 , , x", "-e",
                                 "commandbg Call to +79000000009 ( Pump 9 ) , "
                                 "40000 , #",
                                 "-e", "wait-file " + go + " 60000", "-e", "join", "-e", "exit"}),
      Environment());

  const json in_call = WaitForStatus([](const json& s) { return s["modem"] == "in a call"; });
  ASSERT_EQ(in_call["modem"], "in a call");
  EXPECT_EQ(in_call["program"], "dialvane");
  EXPECT_EQ(in_call["state"], "running");
  EXPECT_EQ(in_call["port"],
            json({{"number", 1}, {"name", "COM1"}, {"address", modem_->address()}}));
  EXPECT_EQ(in_call["job"]["kind"], "Call to");
  EXPECT_EQ(in_call["job"]["number"], "+79000000009");
  EXPECT_EQ(in_call["job"]["station"], "Pump 9");
  // The start's port selection, and the first call, which the network refused.
  EXPECT_EQ(Finished(in_call, "Select Port")["result"], "< OK >");
  EXPECT_EQ(Finished(in_call, "Call to")["number"], "+79000000002");
  EXPECT_EQ(Finished(in_call, "Call to")["result"], "< no access >      ");

  const StatusRun running = RunStatus();
  EXPECT_EQ(running.code, 0) << running.output;
  EXPECT_NE(running.output.find("dialvane: running (pid " +
                                std::to_string(in_call["pid"].get<int>()) + "), status of "),
            std::string::npos)
      << running.output;
  EXPECT_NE(running.output.find("   port: COM1 (" + modem_->address() + ")\n"), std::string::npos)
      << running.output;
  EXPECT_NE(running.output.find("  modem: in a call\n"), std::string::npos) << running.output;
  EXPECT_NE(running.output.find("    job: Call to +79000000009 (Pump 9), since "),
            std::string::npos)
      << running.output;

  std::ofstream(go) << "go";
  ASSERT_EQ(monitor.Finish(120s), 0) << monitor.error_output();

  const std::optional<json> ended = ReadStatus();
  ASSERT_TRUE(ended);
  EXPECT_EQ((*ended)["state"], "stopped");
  EXPECT_EQ((*ended)["modem"], "ready");  // hung up
  EXPECT_EQ((*ended)["job"], nullptr);
  EXPECT_EQ(Finished(*ended, "Call to")["number"], "+79000000009");
  EXPECT_EQ(Finished(*ended, "Call to")["result"], "< connected >      ");

  const StatusRun after = RunStatus();
  EXPECT_EQ(after.code, 3) << after.output;
  EXPECT_EQ(after.output.rfind("dialvane: not running; last status from ", 0), 0u) << after.output;
  EXPECT_NE(after.output.find(" (it ended normally)\n"), std::string::npos) << after.output;
  EXPECT_NE(after.output.find("  modem: ready\n"), std::string::npos) << after.output;
}

TEST_F(DriverStatusTest, AKilledDriverLeavesItsLastStatusWithAProcessThatIsGone) {
  StartModem(json::object());
  ChildProcess monitor(workspace_.MonitorCommand({"-e", "command Init Modem", "-e", "signal KILL"}),
                       Environment());
  monitor.Finish(120s);
  const std::optional<json> left = ReadStatus();
  ASSERT_TRUE(left);
  EXPECT_EQ((*left)["state"], "running");

  const StatusRun after = RunStatus();
  EXPECT_EQ(after.code, 3) << after.output;
  EXPECT_EQ(after.output.rfind("dialvane: not running; last status from ", 0), 0u) << after.output;
  EXPECT_NE(after.output.find(" (its process " + std::to_string((*left)["pid"].get<int>()) +
                              " is gone)\n"),
            std::string::npos)
      << after.output;
}

TEST_F(DriverStatusTest, AReaderNeverSeesAPartOfTheFileWhileTheDriverRewritesIt) {
  // Every number NO CARRIER: each typed call is a short job, two rewrites of the file.
  StartModem(json::object());
  ChildProcess driver(workspace_.DriverCommand(), Environment(),
                      testing_support::ChildStdin::kPipe);
  std::string typed;
  for (int i = 10; i < 50; ++i)
    typed += "Call to +790000000" + std::to_string(i) + " , , x\n";
  ASSERT_TRUE(driver.WriteStdin(typed));
  // The end of input ends the driver once the typed calls have run.
  driver.CloseStdin();

  std::set<std::string> contents;
  int reads = 0;
  int torn = 0;
  std::string example;
  const auto end = std::chrono::steady_clock::now() + 120s;
  bool stopped = false;
  while (!stopped && std::chrono::steady_clock::now() < end) {
    const std::string text = DriverWorkspace::ReadFile(StatusFile());
    if (text.empty() && contents.empty()) continue;  // not written yet
    ++reads;
    const json status = json::parse(text, nullptr, false);
    if (status.is_discarded() || !status.contains("earlier_jobs")) {
      ++torn;
      example = text;
      continue;
    }
    contents.insert(text);
    stopped = status["state"] == "stopped";
  }
  EXPECT_EQ(driver.Finish(60s), 0) << driver.error_output();
  EXPECT_TRUE(stopped);
  EXPECT_EQ(torn, 0) << "of " << reads << " reads; for instance:\n" << example;
  // The reads saw the file rewritten many times over.
  EXPECT_GE(contents.size(), 40u) << reads << " reads";
}

}  // namespace
