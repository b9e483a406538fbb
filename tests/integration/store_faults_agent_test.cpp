// The real agent under monitor-sim, relaying to opc-sim, when its queue database cannot
// take a report: settings it cannot store (a blank or overlong agent name, an overlong
// server address), a database file removed, one that cannot be made again, one that
// may not be written, and a full disk. Every report still reaches its server, every
// report not stored is named with the reason, and storing goes on once it can.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/cp1251.h"
#include "common/packed_record.h"
#include "support/child_process.h"
#include "tarnwick/store/queue_database_settings.h"
#include "tests/integration/agent_workspace.h"
#include "tests/integration/file_faults.h"
#include "tests/integration/uplink_fixture.h"
#include "tests/tarnwick/support/queue_rows.h"

namespace tarnwick::testing_support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using ::testing_support::ChildProcess;

// Before any thread starts: the full disk is a tmpfs of this test program's own.
const std::optional<std::string> kNoPrivateMounts = EnterPrivateMountNamespace();

std::string Cp1251(std::string_view utf8) {
  return common::Utf8ToCp1251(utf8);
}

const std::string kSkzInsertError = Cp1251("ошибка   записи SKZ в БД :");

class StoreFaultsAgentTest : public ::testing::Test {
 protected:
  void SetUp() override { database_.path = home_.string(); }

  // The agent's timers at a twentieth: sending starts 0.5 s after the start, the status
  // file (and with it a look at the database file) every 0.25 s.
  std::vector<std::string> Environment() const { return workspace_.Environment("0.05"); }

  // `agent_name` (Windows-1251), the servers on opc-sim's port, then `more`.
  void WriteIni(const std::string& agent_name, const std::vector<std::string>& servers,
                const std::string& more = "") const {
    std::string ini = "[Agent]\r\nName=" + agent_name +
                      "\r\n[OpcServers]\r\nCount=" + std::to_string(servers.size()) + "\r\n";
    for (size_t i = 0; i < servers.size(); ++i)
      ini += std::to_string(i + 1) + "=" + servers[i] + "\r\n";
    ini += "UsePort=1\r\nPort=" + std::to_string(server_.port()) + "\r\n" + more;
    std::ofstream(home_ / "OpcTarnwick.ini", std::ios::binary) << ini;
  }

  // A "StationInfo" step for station `device`, named `name` (Windows-1251) or
  // "station N".
  std::string Station(int device, std::string name = "") const {
    if (name.empty()) name = "station " + std::to_string(device);
    std::vector<uint8_t> block(686, 0);
    common::PackedWriter fields(block);
    fields.SetI32(8, 4);
    fields.SetI32(16, device);
    fields.SetShortString(16 + 24, 80, name);
    return "sendfile StationInfo " +
           workspace_.WriteBlock("station-" + std::to_string(device), block);
  }

  // An "AllStationInfo" step with `count` stations from `first` on.
  std::string StationList(int first, int count) const {
    std::vector<uint8_t> block(4 + 670 * static_cast<size_t>(count), 0);
    common::PackedWriter fields(block);
    fields.SetI32(0, count);
    for (int i = 0; i < count; ++i) {
      const size_t at = 4 + 670 * static_cast<size_t>(i);
      fields.SetI32(at, first + i);
      fields.SetShortString(at + 24, 80, "listed " + std::to_string(first + i));
    }
    return "sendfile AllStationInfo " +
           workspace_.WriteBlock("list-" + std::to_string(first), block);
  }

  std::unique_ptr<ChildProcess> StartAgent(const std::vector<std::string>& steps) const {
    return std::make_unique<ChildProcess>(workspace_.MonitorSimWithAgent(steps), Environment());
  }

  std::string WaitForGo(const std::string& name) const { return workspace_.WaitForGo(name); }
  void Go(const std::string& name) const { workspace_.Go(name); }

  int Finish(ChildProcess& run) {
    const int code = run.Finish(90s);
    stderr_ = run.error_output();
    return code;
  }

  // Whether opc-sim has received a report (kind 5) of each of `devices`, or a list entry
  // (kind 1) with `kind` 1.
  bool Received(const std::set<int>& devices, int kind = 5) const {
    return server_.WaitForMessages(
        [&](const std::vector<json>& messages) {
          std::set<int> seen;
          for (const json& m : messages) {
            if (m.value("kind", -1) == kind) seen.insert(m["device_id"].get<int>());
          }
          return std::includes(seen.begin(), seen.end(), devices.begin(), devices.end());
        },
        60s);
  }

  // The error file's lines (Windows-1251), without their time stamps.
  std::vector<std::string> ErrorLines() const {
    std::vector<std::string> lines;
    std::istringstream file(workspace_.ErrorFile());
    std::string line;
    while (std::getline(file, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // "dd.MM.yyyy hh:mm:ss hh:nn:ss text"
      if (line.size() >= 29) lines.push_back(line.substr(29));
    }
    return lines;
  }
  size_t ErrorLineCount(const std::string& part) const {
    const std::vector<std::string> lines = ErrorLines();
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.find(part) != std::string::npos;
    }));
  }
  std::string ErrorFileText() const { return common::Cp1251ToUtf8(workspace_.ErrorFile()); }

  std::vector<int> StoredDevices() const {
    std::vector<int> devices;
    for (const QueueRow& row : ReadQueueRows(database_, DeviceClass::kSkz))
      devices.push_back(row.device_id);
    return devices;
  }

  AgentWorkspace workspace_{"tarnwick-faults"};
  const fs::path& home_ = workspace_.home();
  OpcSimProcess server_{{}, workspace_.Path("server.ctl")};
  QueueDatabaseSettings database_;
  std::string stderr_;
};

// A blank [Agent] Name stores nothing, as it always has, and one longer than column ORG
// would fail every row; both are said once, at start, and the reports go out.
TEST_F(StoreFaultsAgentTest, AnAgentNameThatStoresNothingIsNamedAtStartAndTheReportsStillGoOut) {
  struct Case {
    std::string name;
    std::string note;
  };
  const std::string unstored =
      ": no report is stored in the queue database; reports are still sent to the servers";
  for (const Case& c :
       {Case{"", "[Agent] Name is blank" + unstored},
        Case{std::string(81, 'n'),
             "[Agent] Name is 81 characters long, more than the 80 the queue database holds" +
                 unstored}}) {
    SCOPED_TRACE(c.note);
    fs::remove(home_ / "TarnwickError.txt");
    fs::remove(QueueDatabaseName(database_.path));
    WriteIni(c.name, {kFirst});
    const int device = 1100 + static_cast<int>(c.name.size());
    auto run = StartAgent({Station(device), WaitForGo(c.name), "exit"});
    EXPECT_TRUE(Received({device})) << ErrorFileText();
    Go(c.name);
    ASSERT_EQ(Finish(*run), 0) << stderr_;

    EXPECT_EQ(ErrorLineCount(c.note), 1u) << ErrorFileText();
    EXPECT_NE(stderr_.find("tarnwick: " + c.note), std::string::npos) << stderr_;
    EXPECT_EQ(ErrorLineCount(kSkzInsertError), 0u) << "nothing fails row by row";
    EXPECT_TRUE(StoredDevices().empty());
  }
}

// A station name holding 0x98, which Windows-1251 leaves undefined, and every other
// byte of the upper half: stored byte for byte for the one server, sent to it, and for
// the other, whose address is longer than column IP holds, named at start and logged
// with the database's reason when its row cannot be stored.
TEST_F(StoreFaultsAgentTest, AReportAnAddressCannotStoreIsLoggedWithTheReasonAndItsNameKeptWhole) {
  std::string name = "\x98";
  for (int c = 0x80; name.size() < 80; ++c)
    name += static_cast<char>(c);
  const std::string long_address = std::string(252, '9') + ".1.1";
  WriteIni("relay", {kFirst, long_address});
  auto run = StartAgent({Station(21, name), WaitForGo("exit"), "exit"});
  ASSERT_TRUE(Received({21})) << ErrorFileText();
  Go("exit");
  ASSERT_EQ(Finish(*run), 0) << stderr_;

  EXPECT_EQ(ErrorLineCount("[OpcServers] 2=" + long_address +
                           " is 256 characters long, more than the 255 the queue database "
                           "holds: the reports for this server are sent but not stored"),
            1u)
      << ErrorFileText();
  const std::vector<std::string> lines = ErrorLines();
  const auto failed = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.starts_with(kSkzInsertError);
  });
  ASSERT_NE(failed, lines.end()) << ErrorFileText();
  EXPECT_TRUE(failed->starts_with(kSkzInsertError + "21 " + name + " (")) << *failed;
  EXPECT_NE(failed->find("string right truncation; expected length 255, actual 256)"),
            std::string::npos)
      << *failed;

  const std::vector<QueueRow> rows = ReadQueueRows(database_, DeviceClass::kSkz);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].ip, kFirst);
  EXPECT_EQ(rows[0].name, name);
  const std::vector<json> sent = server_.MessagesOfKind(5);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0]["device_name"], common::Cp1251ToUtf8(name));
}

// The embedded engine would write on into the removed file, and those rows would be
// gone once the agent ends.
TEST_F(StoreFaultsAgentTest, ADatabaseFileRemovedWhileTheAgentRunsIsMadeAgainForTheNextReports) {
  WriteIni("relay", {kFirst});
  auto run =
      StartAgent({Station(31), WaitForGo("removed"), Station(32), WaitForGo("exit"), "exit"});
  ASSERT_TRUE(Received({31})) << ErrorFileText();
  const std::string file = QueueDatabaseName(database_.path);
  ASSERT_TRUE(fs::remove(file));
  Go("removed");
  ASSERT_TRUE(Received({32})) << ErrorFileText();
  Go("exit");
  ASSERT_EQ(Finish(*run), 0) << stderr_;

  EXPECT_EQ(ErrorLineCount("the queue database file " + file + " has vanished: it is made again"),
            1u)
      << ErrorFileText();
  const std::vector<QueueRow> rows = ReadQueueRows(database_, DeviceClass::kSkz);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].device_id, 32);
  EXPECT_EQ(rows[0].unique_id, 2) << "above the number station 31's message carried";
}

// Clears the immutable flags a test set, however it ends, so that its folder can go.
struct ImmutableFlags {
  ~ImmutableFlags() {
    for (const fs::path& path : paths)
      SetImmutable(path, false);
  }
  std::vector<fs::path> paths;
};

// The file removed, and its folder closed to new files: it cannot be made again, so
// the reports meanwhile are only sent; once the folder takes files again, they are
// stored with the next report.
TEST_F(StoreFaultsAgentTest, ReportsThatMeetNoDatabaseAreStoredOnceItCanBeMadeAgain) {
  const fs::path base = workspace_.folder() / "base";
  fs::create_directories(base);
  database_.path = base.string();
  WriteIni("relay", {kFirst}, "[Base]\r\nPath=" + base.string() + "\r\n");
  auto run = StartAgent({Station(41), WaitForGo("closed"), Station(42), WaitForGo("open"),
                         Station(43), WaitForGo("exit"), "exit"});
  ImmutableFlags flags;
  ASSERT_TRUE(Received({41})) << ErrorFileText();
  const std::string file = QueueDatabaseName(database_.path);
  ASSERT_TRUE(fs::remove(file));
  if (const std::optional<std::string> why = SetImmutable(base, true)) {
    Go("closed");
    Go("open");
    Go("exit");
    Finish(*run);
    GTEST_SKIP() << *why;
  }
  flags.paths.push_back(base);
  Go("closed");
  ASSERT_TRUE(Received({42})) << ErrorFileText();
  EXPECT_EQ(ErrorLineCount("the queue database " + file + " cannot be opened again (cannot create"),
            1u)
      << ErrorFileText();
  EXPECT_EQ(ErrorLineCount(kSkzInsertError + "42 station 42 (the queue database could not be "
                                             "opened again: cannot create"),
            1u)
      << ErrorFileText();
  ASSERT_EQ(SetImmutable(base, false), std::nullopt);
  Go("open");
  ASSERT_TRUE(Received({43})) << ErrorFileText();
  Go("exit");
  ASSERT_EQ(Finish(*run), 0) << stderr_;

  EXPECT_EQ(ErrorLineCount("the queue database " + file +
                           " is open again; 1 report that came meanwhile: stored in it now"),
            1u)
      << ErrorFileText();
  EXPECT_EQ(StoredDevices(), (std::vector<int>{42, 43}));
}

// An immutable file takes no write, not even through the file the engine has open: the
// agent says so once, sends every report, logs each one it could not store with the
// reason, and stores again once the file can be written.
TEST_F(StoreFaultsAgentTest, ADatabaseFileThatCannotBeWrittenIsNamedOnceAndItsReportsStillGoOut) {
  WriteIni("relay", {kFirst});
  auto run = StartAgent({Station(51), WaitForGo("locked"), Station(52), Station(53),
                         WaitForGo("unlocked"), Station(54), WaitForGo("exit"), "exit"});
  ImmutableFlags flags;
  ASSERT_TRUE(Received({51})) << ErrorFileText();
  const std::string file = QueueDatabaseName(database_.path);
  if (const std::optional<std::string> why = SetImmutable(file, true)) {
    Go("locked");
    Go("unlocked");
    Go("exit");
    Finish(*run);
    GTEST_SKIP() << *why;
  }
  flags.paths.push_back(file);
  Go("locked");
  ASSERT_TRUE(Received({52, 53})) << ErrorFileText();
  ASSERT_EQ(SetImmutable(file, false), std::nullopt);
  Go("unlocked");
  ASSERT_TRUE(Received({54})) << ErrorFileText();
  Go("exit");
  ASSERT_EQ(Finish(*run), 0) << stderr_;

  const std::string reason = "Operation not permitted";
  const std::string note = "the queue database file " + file + " cannot be written (" + reason +
                           "): rows that cannot be written are not stored, their reports are "
                           "sent all the same, and the agent cannot open the file again until "
                           "it can be written";
  EXPECT_EQ(ErrorLineCount(note), 1u) << ErrorFileText();
  EXPECT_EQ(ErrorLineCount("the queue database file " + file + " can be written again"), 1u);
  for (int device : {52, 53}) {
    const std::string failed =
        kSkzInsertError + std::to_string(device) + " station " + std::to_string(device) + " (";
    EXPECT_EQ(ErrorLineCount(failed), 1u) << ErrorFileText();
  }
  // The reason stands in those lines and, at most, in the mark of 51 when its
  // acknowledgement came after the lock: the acknowledgements of keep-alives (twenty a
  // second here) and of the reports not stored have no row to mark, and touch nothing.
  EXPECT_GE(ErrorLineCount(reason), 3u) << ErrorFileText();
  EXPECT_LE(ErrorLineCount(reason), 4u) << ErrorFileText();
  EXPECT_EQ(StoredDevices(), (std::vector<int>{51, 54}));
}

// The agent's folder on a full disk: the database takes no more rows and the error file
// no more lines. Every report still reaches the server, each one not stored is named on
// standard error with the reason, and once there is room the rows are stored again and
// the error file tells what it missed.
TEST_F(StoreFaultsAgentTest, OnAFullDiskEveryReportStillGoesOutAndStoringResumesWithRoom) {
  if (kNoPrivateMounts) GTEST_SKIP() << *kNoPrivateMounts;
  SmallFileSystem disk(home_, 8 << 20);
  if (disk.error()) GTEST_SKIP() << *disk.error();
  WriteIni("relay", {kFirst});
  auto run =
      StartAgent({Station(61), WaitForGo("full"), StationList(6100, 400), Station(62), Station(63),
                  WaitForGo("room"), Station(64), StationList(6600, 1), WaitForGo("exit"), "exit"});
  ASSERT_TRUE(Received({61})) << ErrorFileText();
  const fs::path filler = home_ / "filler";
  ASSERT_GT(SmallFileSystem::Fill(filler), 0u);
  Go("full");
  ASSERT_TRUE(Received({62, 63})) << ErrorFileText();
  fs::remove(filler);
  Go("room");
  ASSERT_TRUE(Received({64})) << ErrorFileText();
  ASSERT_TRUE(Received({6600}, 1)) << ErrorFileText();
  Go("exit");
  ASSERT_EQ(Finish(*run), 0) << stderr_;

  const std::string reason = "No space left on device";
  for (int device : {62, 63}) {
    // After "tarnwick: hh:nn:ss ".
    const std::string failed = common::Cp1251ToUtf8(kSkzInsertError) + std::to_string(device) +
                               " station " + std::to_string(device) + " (";
    const size_t at = stderr_.find(failed);
    ASSERT_NE(at, std::string::npos) << stderr_;
    EXPECT_NE(stderr_.substr(at, stderr_.find('\n', at) - at).find(reason), std::string::npos);
  }
  EXPECT_NE(stderr_.find("tarnwick: cannot write to the error file " +
                         (home_ / "TarnwickError.txt").string() + ": " + reason),
            std::string::npos)
      << stderr_;
  EXPECT_EQ(ErrorLineCount(" lines are missing here; they went to standard error"), 1u)
      << ErrorFileText();
  const std::vector<int> stored = StoredDevices();
  for (int device : {61, 64, 6600})
    EXPECT_NE(std::find(stored.begin(), stored.end(), device), stored.end()) << device;
  for (int device : {62, 63})
    EXPECT_EQ(std::find(stored.begin(), stored.end(), device), stored.end()) << device;
}

}  // namespace
}  // namespace tarnwick::testing_support
