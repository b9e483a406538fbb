// The queue database on a Firebird server, reached as "127.0.0.1/PORT:/folder" in
// [Base] Path: the agent's operations work there as on the embedded engine. Each test
// gets a database of its own on a server of the test program's own; the database is
// made as an administrator makes one for an agent, with isql-fb and the schema file.
// What the queue database stored is read back through a connection of its own, so only
// committed rows count.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tarnwick/records/controller_records.h"
#include "tarnwick/records/dial_errors.h"
#include "tarnwick/records/reason.h"
#include "tarnwick/records/skz_station_record.h"
#include "tarnwick/relay/report_processor.h"
#include "tarnwick/store/history_record.h"
#include "tarnwick/store/queue_database.h"
#include "tarnwick/uplink/held_message_queue.h"
#include "tests/tarnwick/support/device_fixtures.h"
#include "tests/tarnwick/support/firebird_server.h"
#include "tests/tarnwick/support/queue_rows.h"
#include "tests/tarnwick/support/recording_memo.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing_support::Cp1251;
using testing_support::Decode;
using testing_support::DeviceList;
using testing_support::DeviceRecord;
using testing_support::FirebirdServer;
using testing_support::HistRow;
using testing_support::Pattern;
using testing_support::ProcessList;
using testing_support::ProcessReport;
using testing_support::QueueRow;
using testing_support::ReadHistRows;
using testing_support::ReadQueueRows;
using testing_support::RecordingMemo;
using testing_support::Sent;
using testing_support::StationInfo;

// The agent's servers in servers_ order; each stored report gets one row per server in this order.
const std::string kServer1 = "10.0.0.1";
const std::string kServer2 = "192.168.5.20";
// The SYSDBA password the shared server is made with and every test opens with.
const std::string kPassword = "Srv-7!pw";

// Read whole as bytes for CreateDatabase; a file that cannot be opened gives an empty text.
std::string ReadSchema() {
  std::ifstream file(std::string(DV_SOURCE_DIR) + "/tarnwick/store/schema.sql", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Registered before any test runs: it points FIREBIRD_LOCK at a temporary folder of its own and
// removes that folder when the program ends.
[[maybe_unused]] const ::testing::Environment* const kLockFolder =
    ::testing::AddGlobalTestEnvironment(new testing_support::PrivateLockFolder);

class StoreServerTest : public ::testing::Test {
 protected:
  // One server serves every test of the program.
  static void TearDownTestSuite() { server_.reset(); }

  // Skips, not fails, without the server program. The first test starts the shared server; every
  // test then gets a fresh folder and database, settings_ aimed at it through the server, and last
  // an open queue database, which needs the log made just before.
  void SetUp() override {
    if (const std::optional<std::string> why = FirebirdServer::Unavailable()) GTEST_SKIP() << *why;
    if (!server_) server_ = std::make_unique<FirebirdServer>(kPassword);
    folder_ = NewFolder();
    server_->CreateDatabase(folder_ / std::string(kQueueDatabaseFileName), ReadSchema());
    settings_.path = server_->Remote(folder_);
    settings_.password = kPassword;
    // Inside the server's data folder, so it is removed with the server's root; named after the
    // database folder, e.g. log-db-3 beside db-3.
    log_folder_ = server_->data_folder() / ("log-" + folder_.filename().string());
    fs::create_directory(log_folder_);
    log_ =
        std::make_unique<AgentLog>(memo_, log_folder_ / "TarnwickError.txt", [] { return true; });
    dm_ = OpenDataModule();
  }

  // The processor was made over *dm_, so it goes first and never outlives the queue database it
  // refers to.
  void TearDown() override {
    processor_.reset();
    dm_.reset();
  }

  // Numbered across the whole program from 1 (db-1, db-2, ...), so each call gives an empty folder
  // of its own; server_ must already exist.
  static fs::path NewFolder() {
    static std::atomic<int> counter{0};
    const fs::path folder = server_->data_folder() / ("db-" + std::to_string(++counter));
    fs::create_directory(folder);
    return folder;
  }

  // Open throws std::runtime_error when the server refuses; called again after Close to show what
  // outlives a connection.
  std::unique_ptr<QueueDatabase> OpenDataModule() {
    auto dm = std::make_unique<QueueDatabase>(servers_, sender_, *log_);
    dm->set_agent_name(agent_);
    dm->Open(settings_);
    return dm;
  }

  ReportProcessor& Processor() {
    if (!processor_) {
      processor_ = std::make_unique<ReportProcessor>(servers_, *dm_, sender_, *log_, skz_errors_,
                                                     grp_errors_);
    }
    return *processor_;
  }

  // Goes by settings_, so it follows a test that points settings_ elsewhere.
  std::vector<QueueRow> Rows(DeviceClass device_class) const {
    return ReadQueueRows(settings_, device_class);
  }

  // What was queued since the last call, decoded.
  std::vector<Sent> TakeSent() {
    std::vector<Sent> sent;
    for (const OutgoingMessage& message : sender_.send_queue())
      sent.push_back(Decode(message));
    sender_.ClearSendQueue();
    return sent;
  }

  static inline std::unique_ptr<FirebirdServer> server_;
  fs::path folder_;
  fs::path log_folder_;
  QueueDatabaseSettings settings_;
  // Windows-1251 bytes, the form the org column is compared in.
  std::string agent_ = Cp1251("Агент Заречье №1");
  std::vector<std::string> servers_ = {kServer1, kServer2};
  // The executor runs each function it is handed at once on the calling thread, so messages queued
  // during a call are in send_queue() when it returns.
  HeldMessageQueue sender_{[](std::function<void()> f) { f(); }};
  RecordingMemo memo_;
  std::unique_ptr<AgentLog> log_;
  DialErrorList skz_errors_;
  DialErrorList grp_errors_;
  std::unique_ptr<QueueDatabase> dm_;
  std::unique_ptr<ReportProcessor> processor_;
};

TEST_F(StoreServerTest, AReportGivesEachServerItsOwnRowAndMarkingOneLeavesTheOtherUnsent) {
  const std::string name = Cp1251("СКЗ Ёлкино «Южная»");
  // Stored once per server and queued at once to each.
  ProcessReport(Processor(), DeviceClass::kSkz, StationInfo(1001, name, kReasonSetDeviceSettings));
  const std::vector<QueueRow> rows = Rows(DeviceClass::kSkz);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_NE(rows[0].unique_id, rows[1].unique_id);
  EXPECT_EQ(rows[0].ip, kServer1);
  EXPECT_EQ(rows[1].ip, kServer2);
  for (const QueueRow& row : rows) {
    EXPECT_EQ(row.org, agent_);
    EXPECT_EQ(row.device_id, 1001);
    EXPECT_EQ(row.name, name) << "Windows-1251 bytes through the server";
    EXPECT_EQ(row.sended, 0);
    EXPECT_EQ(row.tip, 2);
    std::vector<uint8_t> data = row.data;
    // The row's number is written into the stored report as well, as the station's unique_id.
    EXPECT_EQ(StationInfoBlock(data).station().unique_id(), row.unique_id);
  }
  EXPECT_EQ(TakeSent().size(), 2u);

  // Marks only kServer1's row: a row is picked by class and row number, not by device.
  dm_->MarkSent(static_cast<uint8_t>(DeviceClass::kSkz), rows[0].unique_id);
  const std::vector<QueueRow> marked = Rows(DeviceClass::kSkz);
  EXPECT_EQ(marked[0].sended, 1);
  EXPECT_EQ(marked[1].sended, 0);

  // Only the unsent row goes, to kServer2, as kind 5 rather than the SKZ list kind 1.
  dm_->ResendSkz();
  const std::vector<Sent> resent = TakeSent();
  ASSERT_EQ(resent.size(), 1u);
  EXPECT_EQ(resent[0].server, kServer2);
  EXPECT_EQ(resent[0].kind, 5);
  EXPECT_EQ(resent[0].report(), rows[1].data);
}

// Every class: a list received twice stores each device once per server, and the resend
// that follows each list sends the unsent rows as the class's list kind.
TEST_F(StoreServerTest, ListsReceivedTwiceStoreEachDeviceOncePerServerAndAreResent) {
  // Each class with the kind its rows go as after a list.
  struct Case {
    DeviceClass device_class;
    int32_t kind;
  };
  for (const Case& c : {Case{DeviceClass::kSkz, 1}, Case{DeviceClass::kGrp, 2},
                        Case{DeviceClass::kBip, 3}, Case{DeviceClass::kTiz, 4}}) {
    SCOPED_TRACE(DeviceClassName(c.device_class));
    const std::vector<uint8_t> list = DeviceList(c.device_class, {11, 12});
    ProcessList(Processor(), c.device_class, list);
    // A device already stored for a server gets no second row, so 2 devices × 2 servers stay 4
    // rows.
    ProcessList(Processor(), c.device_class, list);
    const std::vector<QueueRow> rows = Rows(c.device_class);
    ASSERT_EQ(rows.size(), 4u);
    for (const QueueRow& row : rows) {
      EXPECT_EQ(row.tip, 1);
      EXPECT_EQ(row.reason, kReasonAddDevice);
    }
    // No row is marked sent in between, so the second resend sends all four again: 4 + 4.
    const std::vector<Sent> sent = TakeSent();
    ASSERT_EQ(sent.size(), 8u) << "all four rows after each list";
    for (const Sent& s : sent)
      EXPECT_EQ(s.kind, c.kind);
    EXPECT_EQ(sent[0].server, kServer1);
    EXPECT_EQ(sent[1].server, kServer2);
  }
}

TEST_F(StoreServerTest, ControllerReportsAreResentAsRebuiltReportsAfterAReconnect) {
  std::vector<uint8_t> record = DeviceRecord(DeviceClass::kBip, 77, "bip-77");
  // Straight into the queue database, no processor, for kServer2 only.
  ASSERT_TRUE(dm_->InsertBip(BipControllerRecord(record), kServer2, RowTip::kSingleReport,
                             kReasonSetDeviceSettings, false));
  dm_->Close();
  dm_ = OpenDataModule();

  dm_->ResendBip();
  const std::vector<Sent> sent = TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].server, kServer2);
  EXPECT_EQ(sent[0].kind, 7);
  // Not the stored bytes: the report rebuilt from the stored record and the reason it was stored
  // with.
  const ControllerReportBytes expected =
      RebuildControllerReport(DeviceClass::kBip, record, kReasonSetDeviceSettings);
  EXPECT_EQ(sent[0].report(), std::vector<uint8_t>(expected.begin(), expected.end()));
  EXPECT_EQ(dm_->NextUniqueId(DeviceClass::kBip), 2) << "the generator kept its value";
}

TEST_F(StoreServerTest, StoreHistReplacesTheSameChannelsDayWithinThirtySeconds) {
  // DateTime counts days, so one second is 1/86400; 29 and 60 seconds fall on either side of the
  // 30-second window.
  constexpr double kSecond = 1.0 / 86400;
  const DateTime day = 45123.0;
  std::vector<uint8_t> record = Pattern(GrpHistoryRecord::kSize);

  // No rows for controller 500 give 0; after that the next is the highest stored number plus one:
  // 0, 1, 2, 3, and 4 at the end though row 0 is gone.
  EXPECT_EQ(dm_->NextHistId(500), 0);
  dm_->StoreHist(record, dm_->NextHistId(500), 1, 500, day);
  dm_->StoreHist(record, dm_->NextHistId(500), 2, 500, day);  // another channel stays
  // Same channel and day, 29 s on: row 0 goes and the new row takes number 2.
  dm_->StoreHist(record, dm_->NextHistId(500), 1, 500, day + 29 * kSecond);  // replaces row 0
  dm_->StoreHist(record, dm_->NextHistId(500), 1, 500, day + 60 * kSecond);  // another import
  // Only row 3 ends marked sent; rows 1 and 2 stay unsent.
  dm_->MarkHistSent(agent_, 500, 3, 1);

  std::vector<std::array<int32_t, 3>> rows;  // part, row number, sended
  for (const HistRow& row : ReadHistRows(settings_)) {
    EXPECT_EQ(row.org, agent_);
    EXPECT_EQ(row.controller_id, 500);
    rows.push_back({row.part, row.unique_id, row.sended});
  }
  EXPECT_THAT(rows, ElementsAre(std::array<int32_t, 3>{1, 2, 0}, std::array<int32_t, 3>{1, 3, 1},
                                std::array<int32_t, 3>{2, 1, 0}));
  EXPECT_EQ(ReadHistRows(settings_)[1].hist, record) << "the whole record, fields written in";
  EXPECT_EQ(dm_->NextHistId(500), 4);
}

// The server checks the password the agent deciphered, and the agent never makes a
// database on a server when it opens one: a missing one is an error.
TEST_F(StoreServerTest, OpenFailsWithTheServersReasonAndCreatesNothing) {
  struct Case {
    const char* what;
    std::string password;
    bool existing;
    const char* reason;
  };
  // A wrong password against an existing database, and the right one against a folder with no
  // database file.
  for (const Case& c :
       {Case{"wrong password", "not-it", true, "user name and password are not defined"},
        Case{"no database yet", kPassword, false, "Error while trying to open file"}}) {
    SCOPED_TRACE(c.what);
    // A copy, so settings_ and the open dm_ stay as they were.
    QueueDatabaseSettings settings = settings_;
    settings.password = c.password;
    const fs::path folder = c.existing ? folder_ : NewFolder();
    settings.path = server_->Remote(folder);
    QueueDatabase dm(servers_, sender_, *log_);
    try {
      dm.Open(settings);
      ADD_FAILURE() << "opened";
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.reason));
    }
    EXPECT_FALSE(dm.IsOpen());
    // The file is there only where it already was: a failed Open leaves none behind.
    EXPECT_EQ(fs::exists(folder / std::string(kQueueDatabaseFileName)), c.existing);
  }
}

// What `tarnwick --create-database` does for a server path.
TEST_F(StoreServerTest, CreateQueueDatabaseMakesAServerDatabaseOnceAndKeepsItsRows) {
  QueueDatabaseSettings settings = settings_;
  settings.path = server_->Remote(NewFolder());
  CreateQueueDatabase(settings);

  // From here the fixture opens and reads the new database; the old dm_ is destroyed on
  // replacement.
  settings_ = settings;
  dm_ = OpenDataModule();
  StationInfoBytes block = StationInfo(5, "made here", kReasonSetDeviceSettings);
  ASSERT_TRUE(dm_->InsertSkz(StationInfoBlock(block), kServer1, RowTip::kSingleReport, false));
  // A second create on the same path throws and leaves the stored row as it was.
  EXPECT_THROW(CreateQueueDatabase(settings), std::runtime_error);
  const std::vector<QueueRow> rows = Rows(DeviceClass::kSkz);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "made here");
}

}  // namespace
}  // namespace tarnwick
