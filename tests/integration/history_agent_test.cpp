// The real agent and a GRP controller's day of measurements: monitor-sim announces a
// history file written into the agent's GRPHistory folder ("GRPHistoryReceived"), the
// agent stores a GRPHIST row per enabled channel in its embedded Firebird database and
// posts a kind-52 message per channel to every opc-sim; each acknowledgement marks its
// row sent. Rows still unsent go out again once a server announces itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "common/cp1251.h"
#include "support/child_process.h"
#include "tarnwick/records/grp_history_record.h"
#include "tarnwick/store/queue_database_settings.h"
#include "tarnwick/uplink/message_codec.h"
#include "tests/integration/agent_workspace.h"
#include "tests/integration/uplink_fixture.h"
#include "tests/tarnwick/support/history_fixtures.h"
#include "tests/tarnwick/support/queue_rows.h"

namespace tarnwick::testing_support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using ::testing_support::ChildProcess;

constexpr int32_t kController = 9001;

// The history record a kind-52 message that opc-sim printed carries, decoded from the
// POST body as a server decodes it.
std::vector<uint8_t> HistoryRecordOf(const json& message) {
  const std::string text = message["text"];
  const DecodedMessage decoded = DecodeMessage(StripAgentPrefix(text));
  EXPECT_EQ(decoded.kind(), 52);
  EXPECT_EQ(decoded.payload_size(), kNameFieldSize + GrpHistoryRecord::kSize);
  const auto record = decoded.payload().subspan(kNameFieldSize, GrpHistoryRecord::kSize);
  return {record.begin(), record.end()};
}

size_t CountKind(const std::vector<json>& messages, int kind) {
  return static_cast<size_t>(std::count_if(messages.begin(), messages.end(), [&](const json& m) {
    return m.value("kind", -1) == kind;
  }));
}

class HistoryAgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    database_.path = workspace_.home().string();
    fs::create_directories(workspace_.home() / "GRPHistory");
  }

  void WriteIni(const std::vector<std::string>& servers, int port) {
    std::string ini =
        "[Agent]\r\nName=relay\r\n[OpcServers]\r\nCount=" + std::to_string(servers.size()) + "\r\n";
    for (size_t i = 0; i < servers.size(); ++i) {
      ini += std::to_string(i + 1) + "=" + servers[i] + "\r\n";
    }
    ini += "UsePort=1\r\nPort=" + std::to_string(port) + "\r\n";
    std::ofstream(workspace_.home() / "OpcTarnwick.ini", std::ios::binary) << ini;
  }

  // A day with channels 1, 5 and 12 enabled and channel 7 not, written into the
  // history folder as `name`. Channel 5's readings stop at sample 2000.
  void WriteDay(const std::string& name) {
    HistoryFileBuilder day(kController, DeviceSeconds(2024, 3, 5, 0, 0, 0));
    day.Channel({.channel = 1, .low = 0, .high = 10, .signal_type = 0, .name = "P1"})
        .Channel({.channel = 5, .low = 2.5f, .high = 12.5f, .signal_type = 1, .name = "T5"})
        .DisabledChannel({.channel = 7, .name = "off"})
        .Channel({.channel = 12, .low = 0, .high = 5, .signal_type = 2, .name = "U12"});
    day.Samples(1, [](size_t) { return 12000; });
    day.Samples(5, [](size_t k) { return k < 2000 ? 10000 : 65535; });
    day.Samples(7, [](size_t) { return 1; });
    day.Samples(12, [](size_t k) { return k; });
    std::ofstream(workspace_.home() / "GRPHistory" / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(day.bytes().data()),
               static_cast<std::streamsize>(day.bytes().size()));
  }

  // monitor-sim's step that announces `name`.
  std::string Notice(const std::string& name) {
    return "sendfile GRPHistoryReceived " +
           workspace_.WriteBlock("notice-" + std::to_string(++notices_),
                                 HistoryNotice(kController, name));
  }

  std::unique_ptr<ChildProcess> StartAgent(const std::vector<std::string>& steps) {
    return std::make_unique<ChildProcess>(workspace_.MonitorSimWithAgent(steps),
                                          workspace_.Environment("0.05"));
  }
  std::string WaitForGo(const std::string& name) const { return workspace_.WaitForGo(name); }
  void Go(const std::string& name) const { workspace_.Go(name); }
  int Finish(ChildProcess& run) {
    const int code = run.Finish(60s);
    monitor_errors_ = run.error_output();
    return code;
  }
  std::string ErrorFile() const { return common::Cp1251ToUtf8(workspace_.ErrorFile()); }

  // Part, row number and SENDED of every GRPHIST row.
  std::vector<std::array<int32_t, 3>> Rows() const {
    std::vector<std::array<int32_t, 3>> rows;
    for (const HistRow& row : ReadHistRows(database_)) {
      EXPECT_EQ(row.controller_id, kController);
      EXPECT_EQ(row.org, "relay");
      rows.push_back({row.part, row.unique_id, row.sended});
    }
    return rows;
  }

  AgentWorkspace workspace_{"tarnwick-history"};
  QueueDatabaseSettings database_;
  std::string monitor_errors_;
  int notices_ = 0;
};

using Row = std::array<int32_t, 3>;

TEST_F(HistoryAgentTest, AnEndOfDayFileReachesEveryServerAndEachRowIsMarkedSent) {
  OpcSimProcess first({}, workspace_.Path("first.ctl"));
  OpcSimProcess second({"--bind", kSecond, "--port", std::to_string(first.port())},
                       workspace_.Path("second.ctl"));
  WriteIni({kFirst, kSecond}, first.port());
  const std::string name = "grp9001_2024-03-05_23-59.bin";
  WriteDay(name);
  auto run = StartAgent({Notice(name), WaitForGo("exit"), "exit"});

  for (OpcSimProcess* server : {&first, &second}) {
    ASSERT_TRUE(server->WaitForMessages(
        [](const std::vector<json>& m) { return CountKind(m, 52) >= 3; }, 30s))
        << ErrorFile();
  }
  Go("exit");
  ASSERT_EQ(Finish(*run), 0) << monitor_errors_;

  for (OpcSimProcess* server : {&first, &second}) {
    const std::vector<json> messages = server->MessagesOfKind(52);
    ASSERT_EQ(messages.size(), 3u);
    std::set<int32_t> parts;
    for (const json& m : messages) {
      EXPECT_EQ(m["name"], "GPRS");
      std::vector<uint8_t> bytes = HistoryRecordOf(m);
      const GrpHistoryRecord record(bytes);
      parts.insert(record.part());
      EXPECT_EQ(record.org(), "relay");
      EXPECT_EQ(record.controller_id(), kController);
      EXPECT_EQ(record.unique_id(), 0);
      if (record.part() == 1) {
        EXPECT_EQ(record.channel_name(), "P1");
        EXPECT_EQ(record.raw_sample(2879), 12000);
        EXPECT_FLOAT_EQ(record.value(2879), 5.0f);
      } else if (record.part() == 5) {
        EXPECT_EQ(record.raw_sample(1999), 10000);
        EXPECT_FLOAT_EQ(record.value(1999), 7.5f);
        EXPECT_EQ(record.raw_sample(2000), 2) << "the end of the day: the low value, truncated";
        EXPECT_FLOAT_EQ(record.value(2000), 2.5f + 10.0f * 2 / 20000);
      }
    }
    EXPECT_EQ(parts, (std::set<int32_t>{1, 5, 12})) << "channel 7 is disabled";
  }
  // One row per channel, the second server's replacing the first's, each marked by
  // an acknowledgement.
  EXPECT_EQ(Rows(), (std::vector<Row>{{1, 0, 1}, {5, 0, 1}, {12, 0, 1}})) << ErrorFile();
}

TEST_F(HistoryAgentTest, UnsentRowsGoOutAgainWhenAServerAnnouncesItself) {
  const std::string name = "grp9001_2024-03-05_12-00.bin";
  WriteDay(name);
  {
    // The server is down: the rows are stored and stay unsent.
    OpcSimProcess down({"--down"}, workspace_.Path("down.ctl"));
    WriteIni({kFirst}, down.port());
    auto run = StartAgent({Notice(name), "exit"});
    ASSERT_EQ(Finish(*run), 0) << monitor_errors_;
    EXPECT_TRUE(down.Messages().empty());
  }
  EXPECT_EQ(Rows(), (std::vector<Row>{{1, 0, 0}, {5, 0, 0}, {12, 0, 0}})) << ErrorFile();

  OpcSimProcess server({}, workspace_.Path("server.ctl"));
  WriteIni({kFirst}, server.port());
  auto run = StartAgent({WaitForGo("exit"), "exit"});
  ASSERT_TRUE(server.WaitForMessages([](const std::vector<json>& m) { return m.size() >= 3; }, 30s))
      << ErrorFile();
  EXPECT_EQ(server.MessagesOfKind(52).size(), 0u) << "nothing before the announcement";
  ASSERT_EQ(server.Control("announce " + kFirst), "ok");
  ASSERT_TRUE(
      server.WaitForMessages([](const std::vector<json>& m) { return CountKind(m, 52) >= 3; }, 30s))
      << ErrorFile();
  Go("exit");
  ASSERT_EQ(Finish(*run), 0) << monitor_errors_;

  std::set<int32_t> parts;
  for (const json& m : server.MessagesOfKind(52)) {
    std::vector<uint8_t> bytes = HistoryRecordOf(m);
    parts.insert(GrpHistoryRecord(bytes).part());
  }
  EXPECT_EQ(parts, (std::set<int32_t>{1, 5, 12}));
  EXPECT_EQ(server.MessagesOfKind(52).size(), 3u) << "once per row";
  EXPECT_NE(ErrorFile().find("история сут. измерений"), std::string::npos) << ErrorFile();
  EXPECT_EQ(Rows(), (std::vector<Row>{{1, 0, 1}, {5, 0, 1}, {12, 0, 1}})) << ErrorFile();
}

TEST_F(HistoryAgentTest, ANameOutsideTheFolderOrAMissingFileIsLoggedAndStoresNothing) {
  WriteDay("../escaped");  // a day's file beside the folder, in the agent's home
  WriteIni({kFirst}, 9);
  auto run = StartAgent({Notice("../escaped"), Notice("missing.bin"), "exit"});
  ASSERT_EQ(Finish(*run), 0) << monitor_errors_;
  const std::string log = ErrorFile();
  const std::string folder = (workspace_.home() / "GRPHistory").string();
  EXPECT_NE(log.find("GRP history: the file name \"../escaped\" is refused: it must name a file "
                     "directly inside " +
                     folder + "; nothing stored"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("GRP history: cannot read " + folder +
                     "/missing.bin: no such file; nothing "
                     "stored"),
            std::string::npos)
      << log;
  EXPECT_TRUE(Rows().empty());
}

}  // namespace
}  // namespace tarnwick::testing_support
