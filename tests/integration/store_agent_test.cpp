// The real agent and its queue database: made on the first start, written by the
// monitor's reports, still there after the agent has gone; made on request by
// --create-database; and an agent that cannot open it ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/cp1251.h"
#include "common/packed_record.h"
#include "tarnwick/store/queue_database_settings.h"
#include "tests/integration/agent_workspace.h"
#include "support/child_process.h"
#include "tests/tarnwick/support/queue_rows.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarnwick::DeviceClass;
using tarnwick::QueueDatabaseSettings;
using tarnwick::testing_support::AgentWorkspace;
using testing_support::ChildProcess;

// The agent binary run on its own, with no monitor-sim, for the tests that only make or open the
// database.
const std::string kAgent = std::string(DV_BIN_DIR) + "/tarnwick";

class StoreAgentTest : public ::testing::Test {
 protected:
  // ReadQueueRows looks for the database where settings_ points; with no [Base] Path in the ini
  // the agent keeps it in home_, and tests that set a Path must change this too.
  void SetUp() override { settings_.path = home_.string(); }

  // Timers scaled by 0.01, against the 0.05 the other agent tests use.
  std::vector<std::string> Environment() const { return workspace_.Environment("0.01"); }

  void WriteIni(const std::string& text) {
    // Binary, so the \r\n line ends reach the file as written.
    std::ofstream(home_ / "OpcTarnwick.ini", std::ios::binary) << text;
  }

  std::string WriteBlock(const std::string& name, const std::vector<uint8_t>& bytes) {
    return workspace_.WriteBlock(name, bytes);
  }

  std::string ErrorFile() const { return workspace_.ErrorFile(); }

  // The agent under monitor-sim running `steps`; monitor-sim's exit code.
  int RunAgent(const std::vector<std::string>& steps) {
    ChildProcess run(workspace_.MonitorSimWithAgent(steps), Environment());
    const int code = run.Finish(60s);
    // Kept so that a failed assertion can show what the agent and monitor-sim wrote.
    stderr_ = run.error_output();
    return code;
  }

  AgentWorkspace workspace_{"tarnwick-store"};
  // These refer into workspace_, so they must stay declared after it, which is built first.
  const fs::path& folder_ = workspace_.folder();
  const fs::path& home_ = workspace_.home();
  QueueDatabaseSettings settings_;
  std::string stderr_;
};

TEST_F(StoreAgentTest, FirstStartMakesTheDatabaseAndAReportIsStillThereAfterTheAgentEnded) {
  // The ini is read as Windows-1251, and ORG is compared with these bytes.
  const std::string agent = common::Utf8ToCp1251("Узел 5");
  WriteIni("[OpcServers]\r\nCount=1\r\n1=10.0.0.1\r\n[Agent]\r\nName=" + agent + "\r\n");
  std::vector<uint8_t> block(686, 0);
  common::PackedWriter fields(block);
  // The block's layout: the reason at byte 8, the device at 16, and its name as an 80-byte short
  // string at 16 + 24.
  fields.SetI32(8, 4);  // REASON_SET_DEVICE_SETTINGS
  fields.SetI32(16, 3141);
  fields.SetShortString(16 + 24, 80, common::Utf8ToCp1251("СКЗ Лесная"));

  ASSERT_EQ(RunAgent({"sendfile StationInfo " + WriteBlock("station", block), "exit"}), 0)
      << stderr_;
  ASSERT_TRUE(fs::exists(tarnwick::QueueDatabaseName(home_.string())));
  // Reading by class also checks that the report was filed as kSkz.
  const auto rows = tarnwick::testing_support::ReadQueueRows(settings_, DeviceClass::kSkz);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].org, agent);
  EXPECT_EQ(rows[0].device_id, 3141);
  EXPECT_EQ(rows[0].name, common::Utf8ToCp1251("СКЗ Лесная"));
  EXPECT_EQ(rows[0].ip, "10.0.0.1");
  EXPECT_EQ(rows[0].reason, 4);
  EXPECT_EQ(rows[0].tip, 2);
  EXPECT_EQ(rows[0].sended, 0);
  EXPECT_EQ(rows[0].data.size(), 686u);
}

TEST_F(StoreAgentTest, CreateDatabaseMakesItOnceThenRefuses) {
  const fs::path base = folder_ / "base";
  fs::create_directories(base);
  WriteIni("[Base]\r\nPath=" + base.string() + "\r\n");
  // The database now lives in base, not home_.
  settings_.path = base.string();

  ChildProcess first({kAgent, "--create-database", "--home", home_.string()});
  ASSERT_EQ(first.Finish(30s), 0) << first.error_output();
  EXPECT_TRUE(fs::exists(base / "DAZARERIZEDAV.FDB"));
  // The read finds the tables, so it fails on none; empty means no rows yet.
  EXPECT_TRUE(tarnwick::testing_support::ReadQueueRows(settings_, DeviceClass::kTiz).empty())
      << "the tables are there";

  ChildProcess second({kAgent, "--create-database", "--home", home_.string()});
  // A second run must not touch the existing file: exit code 1 and the reason on standard error.
  EXPECT_EQ(second.Finish(30s), 1);
  EXPECT_NE(second.error_output().find("exists already"), std::string::npos)
      << second.error_output();
}

TEST_F(StoreAgentTest, AnAgentThatCannotOpenItsDatabaseEndsAndSaysWhy) {
  // This folder is never created, so the database cannot be made in it.
  const std::string missing = (folder_ / "missing").string();
  WriteIni("[Base]\r\nPath=" + missing + "\r\n");
  // It ends before it would look for a monitor.
  ChildProcess agent({kAgent, "1234567", "--headless", "--home", home_.string()}, Environment());
  ASSERT_EQ(agent.Finish(30s), 1);
  stderr_ = agent.error_output();
  const std::string name = missing + "/DAZARERIZEDAV.FDB";
  EXPECT_NE(stderr_.find("tarnwick: cannot create the queue database " + name), std::string::npos)
      << stderr_;
  // The error file holds the same reason, without the "tarnwick: " prefix.
  EXPECT_NE(ErrorFile().find("cannot create the queue database " + name), std::string::npos)
      << ErrorFile();
}

}  // namespace
