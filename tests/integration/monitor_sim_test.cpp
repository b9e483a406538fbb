// monitor-sim against a small satellite, both as real processes over the real link.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "common/calendar_seconds.h"
#include "json_events.h"
#include "monitorlink/names.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::ChildProcess;

const std::string kMonitorSim = std::string(DV_BIN_DIR) + "/monitor-sim";
const std::string kSatellite = std::string(DV_TEST_BIN_DIR) + "/echo-satellite";

class MonitorSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "monitor-sim-XXXXXX").string();
    folder_ = mkdtemp(pattern.data());
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Runs monitor-sim to its end; returns its exit code and keeps its events.
  int Run(std::vector<std::string> args, std::vector<std::string> env = {}) {
    args.insert(args.begin(), kMonitorSim);
    env.push_back("VELMORA_LINK_DIR=" + folder_.string());
    ChildProcess run(args, env);
    const int code = run.Finish(60s);
    events_ = testing_support::ParseEvents(run.lines());
    stderr_ = run.error_output();
    return code;
  }

  std::vector<json> Events(const std::string& kind) const {
    return testing_support::EventsOfKind(events_, kind);
  }

  std::vector<json> Blocks(const std::string& name) const {
    std::vector<json> found;
    for (const json& e : Events("block")) {
      if (e["name"] == name) found.push_back(e);
    }
    return found;
  }

  std::filesystem::path folder_;
  std::vector<json> events_;
  std::string stderr_;
};

uint32_t CalendarSecondsNow() {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  return common::ToCalendarSeconds(
      {t.tm_year % 100, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec});
}

TEST_F(MonitorSimTest, DriverRegistersItsNamesAndCommandsMakeARoundTrip) {
  const uint32_t before = CalendarSecondsNow();
  ASSERT_EQ(Run({"--driver", "-e", "command Init Modem", "-e", "command@77 Call to +79001234567",
                 "-e", "exit", "--", kSatellite}),
            0)
      << stderr_;

  const auto registrations = Events("register");
  ASSERT_EQ(registrations.size(), monitorlink::kDriverNames.size());
  std::set<uint32_t> numbers;
  for (size_t i = 0; i < registrations.size(); ++i) {
    const auto& entry = monitorlink::kDriverNames[i];
    EXPECT_EQ(registrations[i]["name"], std::string(entry.name));
    EXPECT_EQ(registrations[i]["window"] == 0, entry.receiver == monitorlink::Receiver::kNone)
        << entry.name;
    numbers.insert(registrations[i]["number"].get<uint32_t>());
  }
  EXPECT_EQ(numbers.size(), registrations.size()) << "numbers must be distinct";
  // Both command names go to the command window, the three others to the main window.
  EXPECT_EQ(registrations[9]["window"], registrations[10]["window"]);
  EXPECT_EQ(registrations[11]["window"], registrations[13]["window"]);
  EXPECT_NE(registrations[9]["window"], registrations[11]["window"]);

  const auto results = Events("result");
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0]["command"], "Init Modem");
  EXPECT_EQ(results[0]["result"], 10);
  EXPECT_EQ(results[1]["result"], 20);

  // The satellite reported while the monitor was blocked sending it the command.
  const auto ticks = Blocks("TimeTick");
  ASSERT_EQ(ticks.size(), 2u);
  const uint32_t count = ticks[0]["fields"]["count"];
  EXPECT_GE(count, before);
  EXPECT_LE(count, CalendarSecondsNow());
  EXPECT_EQ(ticks[0]["size"], 4);
  const auto connection = Blocks("Connection");
  ASSERT_EQ(connection.size(), 1u);
  EXPECT_EQ(connection[0]["fields"]["request"], 77);
  EXPECT_EQ(connection[0]["fields"]["number"], "+79001234567");
  EXPECT_EQ(connection[0]["hex"], "0c2b37393030313233343536370000004d000000");

  EXPECT_EQ(Blocks("ExitReady").size(), 1u);
  ASSERT_EQ(Events("exit").size(), 1u);
  EXPECT_EQ(Events("exit")[0]["code"], 0);
}

TEST_F(MonitorSimTest, AgentAnnouncesItselfAndBlocksReachItByTag) {
  ASSERT_EQ(Run({"--agent", "-e", "sendhex StationInfo 01 02 ff", "-e", "send AllStationInfo x",
                 "-e", "exit", "--", kSatellite}),
            0)
      << stderr_;
  const auto registrations = Events("register");
  ASSERT_EQ(registrations.size(), monitorlink::kAgentNames.size());
  EXPECT_EQ(registrations.back()["name"], "OPCTarnwickStarted");
  const auto started = Blocks("OPCTarnwickStarted");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0]["size"], 0);
  EXPECT_EQ(started[0]["wparam"], registrations[31]["window"]);  // the main form
  const auto echoed = Blocks("AddStation");
  ASSERT_EQ(echoed.size(), 1u);
  EXPECT_EQ(echoed[0]["hex"], "0102ff");
}

TEST_F(MonitorSimTest, TextsTravelAsWindows1251AndFilesAsTheyAre) {
  const auto file = folder_ / "report.bin";
  std::ofstream(file, std::ios::binary) << std::string("\x00\xC0\n", 3);
  ASSERT_EQ(Run({"--agent", "-e", "sendfile StationInfo " + file.string(), "-e",
                 "send StationInfo Щит", "-e", "exit", "--", kSatellite}),
            0)
      << stderr_;
  const auto echoed = Blocks("AddStation");
  ASSERT_EQ(echoed.size(), 2u);
  EXPECT_EQ(echoed[0]["hex"], "00c00a");
  EXPECT_EQ(echoed[1]["hex"], "d9e8f2");  // three Windows-1251 bytes, not six of UTF-8

  // The satellite answers a command with its length in bytes.
  ASSERT_EQ(Run({"--driver", "-e", "command Привет", "-e", "exit", "--", kSatellite}), 0)
      << stderr_;
  ASSERT_EQ(Events("result").size(), 1u);
  EXPECT_EQ(Events("result")[0]["result"], 6);
  EXPECT_EQ(Events("result")[0]["command"], "Привет");
}

TEST_F(MonitorSimTest, ANumberZeroIsStoredAndBlocksTaggedZeroReachItsName) {
  ASSERT_EQ(Run({"--agent", "--zero", "StationInfo", "-e", "sendhex StationInfo 2a", "-e", "exit",
                 "--", kSatellite}),
            0)
      << stderr_;
  bool zero_seen = false;
  for (const json& r : Events("register")) {
    if (r["name"] == "StationInfo") zero_seen = r["number"] == 0;
  }
  EXPECT_TRUE(zero_seen);
  ASSERT_EQ(Blocks("AddStation").size(), 1u);
  EXPECT_EQ(Blocks("AddStation")[0]["hex"], "2a");

  // The driver's exit handshake with ExitRequest numbered 0.
  ASSERT_EQ(Run({"--driver", "--zero", "ExitRequest", "-e", "exit", "--", kSatellite}), 0)
      << stderr_;
  EXPECT_EQ(Events("exit")[0]["code"], 0);
}

TEST_F(MonitorSimTest, AMonitorThatDoesNotAnswerLeavesTheDriverOnItsOwn) {
  // The 10 s registration limit at a hundredth of the time.
  const std::vector<std::string> scale = {"DIALVANE_TIME_SCALE=0.01"};
  for (const std::vector<std::string>& mode :
       {std::vector<std::string>{"--silent"}, std::vector<std::string>{"--slow", "400"}}) {
    SCOPED_TRACE(mode[0]);
    std::vector<std::string> args = mode;
    for (const char* a : {"--driver", "-e", "sleep 1500", "--"})
      args.push_back(a);
    args.push_back(kSatellite);
    EXPECT_EQ(Run(args, scale), 1);
    EXPECT_EQ(Events("register").size(), 1u) << "registration stops at the first failure";
    EXPECT_TRUE(Events("block").empty()) << "a driver on its own sends nothing";
    ASSERT_EQ(Events("exit").size(), 1u);
    EXPECT_EQ(Events("exit")[0]["code"], 3);
    EXPECT_NE(stderr_.find("ended unexpectedly with code 3"), std::string::npos) << stderr_;
  }
}

TEST_F(MonitorSimTest, FailuresEndWithAReason) {
  struct Case {
    std::vector<std::string> args;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {{"--driver", "-e", "expect SMSData 200", "--", kSatellite},
       "no SMSData block within 200 ms"},
      {{"--driver", "-e", "send NoSuchName x", "--", kSatellite}, "NoSuchName is not registered"},
      {{"--driver", "-e", "send TimeTick x", "--", kSatellite},
       "TimeTick was registered without a receiving window"},
      {{"-e", "dial 5"}, "unknown step"},
      {{"--driver", "-e", "exit", "--", "/nonexistent/satellite"}, "cannot start"},
      {{"--agent"}, "need -- PROGRAM"},
      // "Hold" is answered only after a ShowRequest or an ExitRequest, so it is still
      // running when these scripts join it or end.
      {{"--driver", "-e", "commandbg Hold", "-e", "expect TimeTick", "-e", "join 300", "--",
        kSatellite},
       "1 background command(s) still running after 300 ms"},
      {{"--driver", "-e", "commandbg Hold", "-e", "expect TimeTick", "--", kSatellite},
       "background command \"Hold\": sending CommandToDialvane to the satellite failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    EXPECT_NE(Run(c.args), 0);
    EXPECT_NE(stderr_.find(c.reason), std::string::npos) << stderr_;
  }
}

TEST_F(MonitorSimTest, BackgroundCommandsRunWhileTheScriptGoesOn) {
  // Each step after the first can only run while "Hold" is still waiting for its
  // answer; the ShowRequest is what lets it end. A commandbg that did not return at
  // once would hold the script until the test gives up on it.
  ASSERT_EQ(Run({"--driver", "-e", "commandbg Hold", "-e", "expect TimeTick", "-e",
                 "commandbg@9 Call to +79001234567", "-e", "send ShowRequest", "-e", "join", "-e",
                 "exit", "--", kSatellite}),
            0)
      << stderr_;
  std::map<std::string, json> results;
  for (const json& r : Events("result"))
    results[r["command"]] = r["result"];
  EXPECT_EQ(results.size(), 2u);
  EXPECT_EQ(results["Hold"], 4);
  EXPECT_EQ(results["Call to +79001234567"], 20);
  EXPECT_EQ(Blocks("TimeTick").size(), 2u);
  ASSERT_EQ(Blocks("Connection").size(), 1u);
  EXPECT_EQ(Blocks("Connection")[0]["fields"]["request"], 9);
  EXPECT_EQ(Events("exit")[0]["code"], 0);
}

TEST_F(MonitorSimTest, TheSatelliteIsAskedToExitWhileACommandIsRunning) {
  ASSERT_EQ(Run({"--driver", "-e", "commandbg Hold", "-e", "expect TimeTick", "-e", "exit", "--",
                 kSatellite}),
            0)
      << stderr_;
  // The exit step took the command's answer before it ended.
  ASSERT_EQ(Events("result").size(), 1u);
  EXPECT_EQ(Events("result")[0]["command"], "Hold");
  EXPECT_EQ(Events("result")[0]["result"], 4);
  EXPECT_EQ(Blocks("ExitReady").size(), 1u);
  EXPECT_EQ(Events("exit")[0]["code"], 0);
}

TEST_F(MonitorSimTest, ScriptsRunFromAFileAndSatellitesMayBeStartedByHand) {
  const auto script = folder_ / "steps.txt";
  std::ofstream(script) << "# a satellite started by hand\n"
                           "registered SendResults 10000\n"
                           "\n"
                           "command Get messages\n"
                           "expect TimeTick 5000\n"
                           "exit 10000\n";
  ChildProcess monitor({kMonitorSim, "--script", script.string()},
                       {"VELMORA_LINK_DIR=" + folder_.string()});
  const auto first = monitor.ReadLine(10s);
  ASSERT_TRUE(first.has_value());
  const json hello = json::parse(*first);
  ASSERT_EQ(hello["event"], "monitor");
  ChildProcess satellite(
      {kSatellite, "VelmoraMonitor", std::to_string(hello["handle"].get<uint32_t>())},
      {"VELMORA_LINK_DIR=" + folder_.string()});
  EXPECT_EQ(monitor.Finish(30s), 0) << monitor.error_output();
  EXPECT_EQ(satellite.Finish(10s), 0);
  bool result_seen = false;
  for (const std::string& line : monitor.lines()) {
    const json e = json::parse(line);
    if (e["event"] == "result") result_seen = e["result"] == 12 && e["command"] == "Get messages";
  }
  EXPECT_TRUE(result_seen);
}

}  // namespace
