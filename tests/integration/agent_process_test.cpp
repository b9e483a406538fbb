// The real agent as a process that must keep going and end cleanly: stop signals
// during a burst of reports (every row read back with isql-fb), a monitor that
// disappears, an error file it cannot write, a database server that goes away.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/cp1251.h"
#include "common/packed_record.h"
#include "monitorlink/names.h"
#include "support/child_process.h"
#include "tarnwick/controller/agent_settings.h"
#include "tarnwick/controller/database_password.h"
#include "tarnwick/store/queue_database_settings.h"
#include "tests/integration/agent_workspace.h"
#include "tests/integration/json_events.h"
#include "tests/integration/uplink_fixture.h"
#include "tests/tarnwick/support/firebird_server.h"

namespace tarnwick::testing_support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using ::testing_support::ChildProcess;

const std::string kMonitorSim = std::string(DV_BIN_DIR) + "/monitor-sim";
const std::string kAgent = std::string(DV_BIN_DIR) + "/tarnwick";

// The agent and isql-fb meet at one lock folder of the test program's own.
[[maybe_unused]] const ::testing::Environment* const kLockFolder =
    ::testing::AddGlobalTestEnvironment(new PrivateLockFolder);

class AgentProcessTest : public ::testing::Test {
 protected:
  // The agent's timers at a hundredth: sending starts 100 ms after the start, the
  // clock ticks every 10 ms, the shutdown's pauses take 26 ms.
  std::vector<std::string> Environment() const { return workspace_.Environment("0.01"); }

  void WriteIni(const std::string& text) const {
    std::ofstream(home_ / "OpcTarnwick.ini", std::ios::binary) << text;
  }

  // "[Agent] Name=relay" and one server at 127.0.0.1:`port`, then `more`.
  void WriteRelayIni(int port, const std::string& more = "") const {
    WriteIni(
        "[Agent]\r\nName=relay\r\n[OpcServers]\r\nCount=1\r\n1=127.0.0.1\r\nUsePort=1\r\nPort=" +
        std::to_string(port) + "\r\n" + more);
  }

  // A "StationInfo" step for station `device`.
  std::string Station(int device) const {
    std::vector<uint8_t> block(686, 0);
    common::PackedWriter fields(block);
    fields.SetI32(8, 4);
    fields.SetI32(16, device);
    fields.SetShortString(16 + 24, 80, "station " + std::to_string(device));
    return "sendfile StationInfo " +
           workspace_.WriteBlock("station-" + std::to_string(device), block);
  }

  // An "AllStationInfo" step with one station, `device`.
  std::string StationList(int device) const {
    std::vector<uint8_t> block(4 + 670, 0);
    common::PackedWriter fields(block);
    fields.SetI32(0, 1);
    fields.SetI32(4, device);
    fields.SetShortString(4 + 24, 80, "listed " + std::to_string(device));
    return "sendfile AllStationInfo " +
           workspace_.WriteBlock("list-" + std::to_string(device), block);
  }

  std::string WaitForGo(const std::string& name) const { return workspace_.WaitForGo(name); }
  void Go(const std::string& name) const { workspace_.Go(name); }

  std::unique_ptr<ChildProcess> StartAgent(const std::vector<std::string>& steps) const {
    return std::make_unique<ChildProcess>(
        workspace_.MonitorSimWithAgent(steps, {"--headless", "--trace-monitor"}), Environment());
  }

  int Finish(ChildProcess& run) {
    const int code = run.Finish(90s);
    events_ = ::testing_support::ParseEvents(run.lines());
    stderr_ = run.error_output();
    return code;
  }

  std::vector<json> Events(const std::string& kind) const {
    return ::testing_support::EventsOfKind(events_, kind);
  }

  // The station of every SKZ row, read with Firebird's own isql-fb once the agent has
  // gone (the embedded engine lets one process at a time at the file).
  std::vector<int> StoredStations() const {
    const IsqlRun run =
        RunIsql({"-ch", "WIN1251", "-user", "SYSDBA", QueueDatabaseName(home_.string())},
                "SET LIST ON;\nSELECT SKZID FROM SKZ ORDER BY UNIQUEID;\n");
    EXPECT_EQ(run.exit_code, 0) << run.errors;
    std::vector<int> stations;
    for (const IsqlRow& row : ParseIsqlList(run.output))
      stations.push_back(std::stoi(row.at("SKZID")));
    return stations;
  }

  std::string ErrorFile() const { return common::Cp1251ToUtf8(workspace_.ErrorFile()); }

  AgentWorkspace workspace_{"tarnwick-process"};
  const fs::path& home_ = workspace_.home();
  std::vector<json> events_;
  std::string stderr_;
};

TEST_F(AgentProcessTest, AStopSignalDuringABurstEndsTheAgentByTheExitHandshakeWithEveryRowStored) {
  for (const char* signal_name : {"TERM", "INT", "HUP"}) {
    SCOPED_TRACE(signal_name);
    fs::remove(QueueDatabaseName(home_.string()));
    fs::remove(home_ / "TarnwickError.txt");
    // Nothing listens on port 9: every row stays unsent, and stays.
    WriteRelayIni(9);
    std::vector<std::string> steps = {"sleep 300"};
    std::vector<int> handed;
    for (int i = 0; i < 6; ++i) {
      handed.push_back(100 + i);
      steps.push_back(Station(100 + i));
    }
    steps.push_back(std::string("signal ") + signal_name);
    // The monitor's reports keep coming while the agent stops; they are stored too.
    for (int i = 6; i < 12; ++i) {
      handed.push_back(100 + i);
      steps.push_back(Station(100 + i));
    }
    // The agent's ExitReady comes unasked; the monitor's own then ends it.
    steps.push_back("answer-exit 30000");
    auto run = StartAgent(steps);
    ASSERT_EQ(Finish(*run), 0) << stderr_;

    const std::vector<json> exits = Events("exit");
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_EQ(exits[0]["code"], 0);
    const std::vector<json> blocks = Events("block");
    EXPECT_EQ(std::count_if(blocks.begin(), blocks.end(),
                            [](const json& b) { return b["name"] == "ExitReady"; }),
              1);
    EXPECT_EQ(Events("sent").size(), handed.size());
    EXPECT_EQ(StoredStations(), handed) << ErrorFile();
    EXPECT_NE(ErrorFile().find(std::string("signal ") + signal_name +
                               ": the agent stops as on the monitor's ExitRequest"),
              std::string::npos)
        << ErrorFile();
  }
}

TEST_F(AgentProcessTest, ASecondSignalWhileTheMonitorIsWaitedForEndsTheAgentAtOnce) {
  WriteRelayIni(9);
  // A monitor that never answers the agent's ExitReady.
  auto run = StartAgent({"sleep 300", Station(300), "signal TERM", "expect ExitReady 30000",
                         Station(301), "signal HUP", "sleep 1000"});
  Finish(*run);
  const std::vector<json> exits = Events("exit");
  ASSERT_EQ(exits.size(), 1u) << stderr_;
  EXPECT_EQ(exits[0]["code"], 0);
  EXPECT_NE(ErrorFile().find("signal HUP: the agent ends"), std::string::npos) << ErrorFile();
  EXPECT_EQ(StoredStations(), (std::vector<int>{300, 301}));
}

TEST_F(AgentProcessTest, TheAgentEndsWhenItsMonitorIsGone) {
  // A monitor that ends as it should (its window removed) and one that is killed (its
  // window's file left behind, nobody listening).
  for (const int signal_number : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(signal_number);
    fs::remove(home_ / "TarnwickError.txt");
    WriteRelayIni(9);
    ChildProcess monitor({kMonitorSim}, Environment());
    const std::optional<std::string> first = monitor.ReadLine(10s);
    ASSERT_TRUE(first);
    const uint32_t handle = json::parse(*first)["handle"];
    ChildProcess agent({kAgent, std::to_string(handle), "--headless", "--home", home_.string()},
                       Environment());
    bool announced = false;
    while (!announced) {
      const std::optional<std::string> line = monitor.ReadLine(30s);
      ASSERT_TRUE(line) << "the agent did not announce itself";
      const json event = json::parse(*line);
      announced = event["event"] == "block" && event["name"] == "OPCTarnwickStarted";
    }
    monitor.Signal(signal_number);
    monitor.Finish(10s);

    EXPECT_EQ(agent.Finish(30s), 0) << agent.error_output();
    EXPECT_NE(ErrorFile().find("the monitor's window " + std::to_string(handle) +
                               " is gone: the agent ends"),
              std::string::npos)
        << ErrorFile();
  }
}

TEST_F(AgentProcessTest, WithAnErrorFileItCannotWriteTheAgentRegistersRelaysAndEndsByTheHandshake) {
  OpcSimProcess server({}, workspace_.Path("server.ctl"));
  WriteRelayIni(server.port());
  // A folder in the error file's place: not even root can append to it.
  fs::create_directory(home_ / "TarnwickError.txt");
  // The start line, 100 ms after the start, is the first line the agent logs.
  auto run = StartAgent({Station(501), WaitForGo("exit"), Station(502), "exit"});
  ASSERT_TRUE(server.WaitForMessages(
      [](const std::vector<json>& m) {
        return std::any_of(m.begin(), m.end(), [](const json& e) {
          return e.value("kind", -1) == 5 && e["device_id"] == 501;
        });
      },
      30s));
  Go("exit");
  ASSERT_EQ(Finish(*run), 0) << stderr_;
  EXPECT_EQ(Events("register").size(), monitorlink::kAgentNames.size());
  EXPECT_NE(stderr_.find("tarnwick: cannot open the error file"), std::string::npos) << stderr_;
  EXPECT_NE(stderr_.find("monitor: StationInfo (686 bytes) accepted"), std::string::npos);
  EXPECT_TRUE(server.WaitForMessages(
      [](const std::vector<json>& m) {
        return std::any_of(m.begin(), m.end(),
                           [](const json& e) { return e.value("kind", -1) == 103; });
      },
      10s))
      << "the closing message of the exit";
}

TEST_F(AgentProcessTest, ADatabaseErrorWhileAListIsResentIsReportedAndTheAgentGoesOn) {
  if (const std::optional<std::string> why = FirebirdServer::Unavailable()) GTEST_SKIP() << *why;
  const std::string password = "Db-5!pw";
  FirebirdServer database(password);
  std::ifstream schema(std::string(DV_SOURCE_DIR) + "/tarnwick/store/schema.sql");
  database.CreateDatabase(database.data_folder() / std::string(kQueueDatabaseFileName),
                          std::string(std::istreambuf_iterator<char>(schema), {}));
  OpcSimProcess server({}, workspace_.Path("server.ctl"));
  WriteRelayIni(server.port(), "[Base]\r\nPath=" + database.Remote(database.data_folder()) +
                                   "\r\nUser=SYSDBA\r\nPassword=" +
                                   EncipherDatabasePassword(password, kDefaultBaseKey) + "\r\n");

  auto run = StartAgent({StationList(701), WaitForGo("server-stopped"), StationList(702),
                         Station(703), WaitForGo("exit"), "exit"});
  ASSERT_TRUE(server.WaitForMessages(
      [](const std::vector<json>& m) {
        return std::any_of(m.begin(), m.end(),
                           [](const json& e) { return e.value("kind", -1) == 1; });
      },
      30s))
      << ErrorFile();
  database.Stop();
  Go("server-stopped");
  // The report after the failed list still goes out: the agent went on.
  ASSERT_TRUE(server.WaitForMessages(
      [](const std::vector<json>& m) {
        return std::any_of(m.begin(), m.end(), [](const json& e) {
          return e.value("kind", -1) == 5 && e["device_id"] == 703;
        });
      },
      30s))
      << ErrorFile();
  Go("exit");
  ASSERT_EQ(Finish(*run), 0) << stderr_;

  // The second list's resend: its header, then the database's error, which stands on
  // standard error as well.
  const std::string log = workspace_.ErrorFile();
  const std::string header = common::Utf8ToCp1251("чтение СКЗ из бд");
  const size_t second_resend = log.find(header, log.find(header) + 1);
  ASSERT_NE(second_resend, std::string::npos) << ErrorFile();
  // "dd.MM.yyyy hh:mm:ss hh:nn:ss " and the text.
  const size_t error_line = log.find('\n', second_resend) + 1 + 20 + 9;
  ASSERT_LT(error_line, log.size()) << ErrorFile();
  const std::string error_text =
      log.substr(error_line, log.find_first_of("\r\n", error_line) - error_line);
  ASSERT_FALSE(error_text.empty()) << ErrorFile();
  EXPECT_NE(stderr_.find("tarnwick: " + error_text), std::string::npos) << error_text << "\n"
                                                                        << stderr_;
  EXPECT_NE(stderr_.find("(674 bytes) failed"), std::string::npos) << stderr_;
  EXPECT_NE(stderr_.find("monitor: StationInfo (686 bytes) accepted"), std::string::npos);
}

}  // namespace
}  // namespace tarnwick::testing_support
