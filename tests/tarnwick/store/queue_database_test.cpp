// The queue database on Firebird's embedded engine, each test in a database of its own
// in a temporary folder, created by Open() as the agent creates it on first start.
// What the queue database stored is read back through a connection of its own, so only
// committed rows count.
#include "tarnwick/store/queue_database.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common/packed_record.h"
#include "tarnwick/records/controller_records.h"
#include "tarnwick/records/dial_errors.h"
#include "tarnwick/records/skz_station_record.h"
#include "tarnwick/relay/report_processor.h"
#include "tarnwick/store/history_record.h"
#include "tarnwick/uplink/answer_processing.h"
#include "tarnwick/uplink/held_message_queue.h"
#include "tests/tarnwick/support/device_fixtures.h"
#include "tests/tarnwick/support/queue_rows.h"
#include "tests/tarnwick/support/recording_memo.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using testing_support::Cp1251;
using testing_support::Decode;
using testing_support::DeviceList;
using testing_support::DeviceRecord;
using testing_support::ExecuteStatement;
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
using testing_support::StoredForm;

const std::string kServer1 = "10.0.0.1";
const std::string kServer2 = "192.168.5.20";
const std::string kAgent = "agent-7";

// Copies a fixed-size station block into a vector, so it can be compared with a row's DATA or a
// sent report, or passed where a resizable byte buffer is expected.
std::vector<uint8_t> Bytes(const StationInfoBytes& block) {
  return std::vector<uint8_t>(block.begin(), block.end());
}

// Reads a 32-bit integer at a byte offset through common::PackedReader. It is used to check that
// the rebuilt controller report names the device at offset 4.
int32_t I32(std::span<const uint8_t> bytes, size_t offset) {
  return common::PackedReader(bytes).GetI32(offset);
}

// A single-device report as the monitor sends it, with reason 4: the "StationInfo" block,
// or a controller report with the record at the start of its area.
std::vector<uint8_t> SingleReport(DeviceClass device_class, int32_t id, std::string_view name) {
  // Stations come back as their whole block. For a controller, every byte of the report stays zero
  // except the reason written at offset 8 and the device record placed right after the
  // DeviceInfoHeader.
  if (device_class == DeviceClass::kSkz) return Bytes(StationInfo(id, name, 4));
  std::vector<uint8_t> report(ControllerReport::kSize, 0);
  common::PackedWriter(report).SetI32(8, 4);
  const std::vector<uint8_t> record = DeviceRecord(device_class, id, name);
  std::copy(record.begin(), record.end(), report.begin() + DeviceInfoHeader::kSize);
  return report;
}

// The main window's side of an acknowledgement: the rows the sender asks to mark are
// marked at once.
class MarkingWindow : public SenderWindow {
 public:
  // Holds only a reference to the queue database, so the database must outlive the window, as it
  // does in the loop that builds one window per class.
  explicit MarkingWindow(QueueDatabase& dm) : dm_(dm) {}
  void PostSenderLog(std::string) override {}
  void PostServerStarted(std::string) override {}
  void PostServerRequest(std::string) override {}
  // Records the mark before applying it, so a test can inspect the class code and row number even
  // when MarkSent matches no row, such as unique_id -1. MarkSent runs at once, so SENDED is
  // already visible when MarkAsSent returns.
  void PostMarkSent(DeviceRowMark record) override {
    marks.push_back(record);
    dm_.MarkSent(record.class_code, record.unique_id);
  }
  void PostMarkHistSent(HistoryRowMark) override {}

  std::vector<DeviceRowMark> marks;

 private:
  QueueDatabase& dm_;
};

// Gives each test a fresh temporary folder, a recording log and an opened queue database. It keeps
// the configured server list and the sender's queue as members, so tests can change the servers
// and inspect what went out.
class QueueDatabaseTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the XXXXXX in place, which is why it gets the string's own writable buffer.
  // The database is opened here, so its file exists in the folder before any test body runs.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "queue-db-XXXXXX").string();
    folder_ = mkdtemp(pattern.data());
    settings_.path = folder_.string();
    settings_.password = "masterkey";
    log_ = std::make_unique<AgentLog>(memo_, folder_ / "TarnwickError.txt", [] { return true; });
    dm_ = OpenDataModule();
  }

  // The processor holds a reference to dm_, so it is destroyed first. The database is closed
  // before its folder is removed, so no open file is deleted underneath it.
  void TearDown() override {
    processor_.reset();
    dm_.reset();
    fs::remove_all(folder_);
  }

  // Used both by SetUp and after Close, to reopen the same file with the same settings and agent
  // name and see what survived a restart.
  std::unique_ptr<QueueDatabase> OpenDataModule() {
    auto dm = std::make_unique<QueueDatabase>(servers_, sender_, *log_);
    dm->set_agent_name(kAgent);
    dm->Open(settings_);
    return dm;
  }

  // Tests index the returned rows by position and expect the first server's row first, as in
  // OneReportGivesEachServerItsOwnRow.
  std::vector<QueueRow> Rows(DeviceClass device_class) const {
    return ReadQueueRows(settings_, device_class);
  }

  // What was queued since the last call, decoded.
  std::vector<Sent> TakeSent() {
    std::vector<Sent> sent;
    for (const OutgoingMessage& message : sender_.send_queue())
      sent.push_back(Decode(message));
    // Clearing makes each call see only messages queued since the previous one. A test that must
    // ignore earlier messages calls TakeSent and discards the result.
    sender_.ClearSendQueue();
    return sent;
  }

  // Searches every memo line, time stamp included, for a substring. Lines accumulate until a test
  // clears memo_.lines, so a match may come from anywhere earlier in the test.
  bool LoggedWith(std::string_view text) const {
    for (const std::string& line : memo_.lines) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  // Built lazily on first use over the current *dm_. When dm_ is replaced, processor_ must be
  // reset first, as RowsSurviveARestartAndAreResent does, or it would go on using the old
  // database.
  ReportProcessor& Processor() {
    if (!processor_) {
      processor_ = std::make_unique<ReportProcessor>(servers_, *dm_, sender_, *log_, skz_errors_,
                                                     grp_errors_);
    }
    return *processor_;
  }

  // Dispatches to the class's own resend. There is no default case, so a class added to
  // DeviceClass needs a case here, or Resend does nothing for it.
  void Resend(DeviceClass device_class) {
    switch (device_class) {
      case DeviceClass::kSkz:
        return dm_->ResendSkz();
      case DeviceClass::kBip:
        return dm_->ResendBip();
      case DeviceClass::kGrp:
        return dm_->ResendGrp();
      case DeviceClass::kTiz:
        return dm_->ResendTiz();
    }
  }

  // Stores a bare controller record, or a station as the stored block of a list.
  bool Insert(DeviceClass device_class, std::vector<uint8_t>& record, const std::string& server,
              RowTip tip, int32_t reason, bool skip) {
    // The record is taken by non-const reference because the insert writes into it. Tests later
    // read ORG, UNIQUEID and the storing time back out of the same bytes.
    return InsertInto(*dm_, device_class, record, server, tip, reason, skip);
  }
  // The station insert takes no reason argument, so the reason it resends is the one inside the
  // block. The three controller inserts get the reason passed here.
  static bool InsertInto(QueueDatabase& dm, DeviceClass device_class, std::vector<uint8_t>& record,
                         const std::string& server, RowTip tip, int32_t reason, bool skip) {
    switch (device_class) {
      case DeviceClass::kSkz:
        return dm.InsertSkz(StationInfoBlock(record), server, tip, skip);
      case DeviceClass::kBip:
        return dm.InsertBip(BipControllerRecord(record), server, tip, reason, skip);
      case DeviceClass::kGrp:
        return dm.InsertGrp(GrpControllerRecord(record), server, tip, reason, skip);
      case DeviceClass::kTiz:
        return dm.InsertTiz(TizControllerRecord(record), server, tip, reason, skip);
    }
    // Reached only for a value outside the four enumerators. It keeps every path of the function
    // returning a value.
    return false;
  }

  // A queue database in a folder of its own under the test's, opened as the agent opens
  // it; `settings` is where it lies.
  std::unique_ptr<QueueDatabase> OpenIn(const std::string& name, QueueDatabaseSettings& settings) {
    // Copies the fixture's settings, so only the path differs. The folder is created first because
    // Open refuses a missing folder, as OpenFailsWithTheReasonWhenTheFolderIsMissing shows.
    const fs::path folder = folder_ / name;
    fs::create_directories(folder);
    settings = settings_;
    settings.path = folder.string();
    auto dm = std::make_unique<QueueDatabase>(servers_, sender_, *log_);
    dm->set_agent_name(kAgent);
    dm->Open(settings);
    return dm;
  }

  // One row of each class for kServer1, named `name`, into `dm`; whether each was stored.
  std::vector<bool> InsertEachClass(QueueDatabase& dm, int32_t id, const std::string& name) {
    // The results are in the order SKZ, BIP, GRP, TIZ. Each record is built by StoredForm with
    // reason 0 and stored for kServer1 as a single report.
    std::vector<bool> stored;
    for (DeviceClass device_class :
         {DeviceClass::kSkz, DeviceClass::kBip, DeviceClass::kGrp, DeviceClass::kTiz}) {
      std::vector<uint8_t> record = StoredForm(device_class, id, name, 0);
      stored.push_back(
          InsertInto(dm, device_class, record, kServer1, RowTip::kSingleReport, 0, false));
    }
    return stored;
  }

  fs::path folder_;
  QueueDatabaseSettings settings_;
  // Tests reassign this vector after the database and processor are built and expect the next
  // resend to follow it. It is declared before dm_ and processor_, so it outlives both.
  std::vector<std::string> servers_ = {kServer1, kServer2};
  // The executor runs each task at once on the calling thread, so every send has reached
  // send_queue by the time the call that caused it returns.
  HeldMessageQueue sender_{[](std::function<void()> f) { f(); }};
  RecordingMemo memo_;
  // Writes into memo_, which is declared before it and so is destroyed after it. The log file lies
  // in the test folder and is removed with it.
  std::unique_ptr<AgentLog> log_;
  DialErrorList skz_errors_;
  DialErrorList grp_errors_;
  std::unique_ptr<QueueDatabase> dm_;
  std::unique_ptr<ReportProcessor> processor_;
};

// The order is SKZ, BIP, GRP, TIZ. InsertEachClass and the loops over classes follow this order.
constexpr std::array kAllClasses = {DeviceClass::kSkz, DeviceClass::kBip, DeviceClass::kGrp,
                                    DeviceClass::kTiz};

TEST_F(QueueDatabaseTest, OneReportGivesEachServerItsOwnRowAndMarkingOneLeavesTheOther) {
  StationInfoBytes block = StationInfo(1001, "SKZ-1", 4);
  // One report yields one row and one message per configured server: two of each here.
  ProcessReport(Processor(), DeviceClass::kSkz, block);

  const std::vector<QueueRow> rows = Rows(DeviceClass::kSkz);
  ASSERT_EQ(rows.size(), 2u);
  // Each server's row takes its own number from the class's generator. An acknowledgement for one
  // server therefore names only that server's row.
  EXPECT_NE(rows[0].unique_id, rows[1].unique_id);
  EXPECT_EQ(rows[0].ip, kServer1);
  EXPECT_EQ(rows[1].ip, kServer2);
  const std::vector<Sent> sent = TakeSent();
  ASSERT_EQ(sent.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].org, kAgent);
    EXPECT_EQ(rows[i].device_id, 1001);
    EXPECT_EQ(rows[i].name, "SKZ-1");
    // DATAVERSION 2 and TIP 2 are what a station single report is stored with. List rows carry TIP
    // 1 and reason 3, as AListReceivedTwice checks.
    EXPECT_EQ(rows[i].data_version, 2);
    EXPECT_EQ(rows[i].reason, 4);
    EXPECT_EQ(rows[i].sended, 0);
    EXPECT_EQ(rows[i].tip, 2);
    // The row holds the block as sent to its server: ORG and UNIQUEID written in.
    std::vector<uint8_t> data = rows[i].data;
    const StationInfoBlock stored(data);
    EXPECT_EQ(stored.station().unique_id(), rows[i].unique_id);
    EXPECT_EQ(stored.station().org(), kAgent);
    EXPECT_EQ(sent[i].server, rows[i].ip);
    EXPECT_EQ(sent[i].kind, 5);
    EXPECT_EQ(sent[i].report(), rows[i].data);
  }

  // The literal class codes follow DeviceClass: 0 is SKZ here, 1 is BIP and 2 is GRP, matching the
  // casts used in the tests below.
  dm_->MarkSent(0, rows[0].unique_id);
  const std::vector<QueueRow> marked = Rows(DeviceClass::kSkz);
  EXPECT_EQ(marked[0].sended, 1);
  EXPECT_EQ(marked[1].sended, 0);

  // Only the second server's row is still unsent, so the resend queues exactly one message, for
  // kServer2.
  dm_->ResendSkz();
  const std::vector<Sent> resent = TakeSent();
  ASSERT_EQ(resent.size(), 1u);
  EXPECT_EQ(resent[0].server, kServer2);
  EXPECT_EQ(resent[0].kind, 5);
  EXPECT_EQ(resent[0].reason(), 4) << "the block's own reason";
  EXPECT_EQ(resent[0].report(), rows[1].data);
  // Log texts are kept in Windows-1251, so the expected text is converted with Cp1251 before it is
  // searched for.
  EXPECT_TRUE(LoggedWith(Cp1251("чтение СКЗ из бд")));
}

TEST_F(QueueDatabaseTest, MarksTouchOnlyThisAgentsRowOfTheClassNamed) {
  for (DeviceClass device_class : kAllClasses) {
    std::vector<uint8_t> record = device_class == DeviceClass::kSkz
                                      ? std::vector<uint8_t>(StationInfoBlock::kSize)
                                      : DeviceRecord(device_class, 7, "x");
    ASSERT_TRUE(Insert(device_class, record, kServer1, RowTip::kSingleReport, 0, false));
  }
  // Every class numbers its rows on its own, so each has a row 1 now.
  dm_->MarkSent(kOtherClassCode, 1);
  dm_->set_agent_name("another agent");
  // MarkSent matches on the agent name current at the call. Under another name, code 1 finds no
  // BIP row of this agent.
  dm_->MarkSent(1, 1);
  dm_->set_agent_name(kAgent);
  dm_->MarkSent(2, 1);
  EXPECT_EQ(Rows(DeviceClass::kSkz)[0].sended, 0);
  EXPECT_EQ(Rows(DeviceClass::kBip)[0].sended, 0) << "another agent's mark";
  EXPECT_EQ(Rows(DeviceClass::kGrp)[0].sended, 1);
  EXPECT_EQ(Rows(DeviceClass::kTiz)[0].sended, 0);
}

TEST_F(QueueDatabaseTest, UnsentRowsAreCountedPerServerAcrossTheClassesWithTheOldestTime) {
  // One row of every class for the first server, two stations for the second.
  for (DeviceClass device_class : kAllClasses) {
    std::vector<uint8_t> record = device_class == DeviceClass::kSkz
                                      ? std::vector<uint8_t>(StationInfoBlock::kSize)
                                      : DeviceRecord(device_class, 7, "x");
    ASSERT_TRUE(Insert(device_class, record, kServer1, RowTip::kSingleReport, 0, false));
  }
  for (int i = 0; i < 2; ++i) {
    std::vector<uint8_t> station(StationInfoBlock::kSize);
    ASSERT_TRUE(Insert(DeviceClass::kSkz, station, kServer2, RowTip::kSingleReport, 0, false));
  }
  // Neither another agent's row nor a row already sent counts, old as they may be.
  dm_->set_agent_name("another agent");
  std::vector<uint8_t> other = DeviceRecord(DeviceClass::kTiz, 9, "o");
  ASSERT_TRUE(Insert(DeviceClass::kTiz, other, kServer2, RowTip::kSingleReport, 0, false));
  dm_->set_agent_name(kAgent);
  // Marks the GRP row sent, so it does not count below, even though it is given an older storing
  // time than any counted row.
  dm_->MarkSent(static_cast<uint8_t>(DeviceClass::kGrp), 1);
  // Storing times chosen by hand: the oldest unsent rows are a BIP row for the first
  // server and the second station for the second.
  for (const char* sql : {
           "update SKZ set DT='2026-05-01 08:00:00' where UNIQUEID=1",
           "update BIP set DT='2026-04-30 23:59:59' where ORG='agent-7'",
           "update GRP set DT='2020-01-01 00:00:00'",
           "update TIZ set DT='2019-01-01 00:00:00' where ORG='another agent'",
           "update SKZ set DT='2026-05-02 09:00:00' where UNIQUEID=2",
           "update SKZ set DT='2026-05-02 08:59:58' where UNIQUEID=3",
       })
    ExecuteStatement(settings_, sql);

  // The storing times to the second, as the database keeps them.
  const auto seconds = [](DateTime time) { return std::llround(time * 86400); };
  const auto expect = [&](const UnsentRows& got, const std::string& address, int64_t count,
                          const CivilDateTime& oldest) {
    EXPECT_EQ(got.address, address);
    EXPECT_EQ(got.count, count) << address;
    EXPECT_EQ(seconds(got.oldest), seconds(*EncodeDateTime(oldest))) << address;
  };
  std::vector<UnsentRows> unsent = dm_->UnsentByServer();
  ASSERT_EQ(unsent.size(), 2u);
  // The first server counts three rows: SKZ row 1, BIP and TIZ. GRP is excluded as sent, and the
  // BIP row's time is the earliest of the three.
  expect(unsent[0], kServer1, 3, {2026, 4, 30, 23, 59, 59});
  // The second server counts stations 2 and 3, with row 3's time the older. Another agent's TIZ
  // row is older still, but it does not count.
  expect(unsent[1], kServer2, 2, {2026, 5, 2, 8, 59, 58});

  // Each count reads afresh, even after a read that left the transaction open (the
  // resend does): no snapshot goes on showing the rows as they were when another
  // connection marks them sent.
  dm_->ResendSkz();
  // The raw update goes through a connection of its own. The count that follows must see it, even
  // though the resend left a transaction open on the queue database's connection.
  ExecuteStatement(settings_, "update SKZ set SENDED=1 where IP='192.168.5.20'");
  unsent = dm_->UnsentByServer();
  ASSERT_EQ(unsent.size(), 1u);
  expect(unsent[0], kServer1, 3, {2026, 4, 30, 23, 59, 59});
  // An agent with no rows gets an empty list, not a list of servers with zero counts.
  dm_->set_agent_name("nobody");
  EXPECT_THAT(dm_->UnsentByServer(), IsEmpty());
}

TEST_F(QueueDatabaseTest, AListReceivedTwiceStoresEachDeviceOncePerServer) {
  for (DeviceClass device_class : kAllClasses) {
    SCOPED_TRACE(DeviceClassName(device_class));
    const std::vector<uint8_t> list = DeviceList(device_class, {11, 12, 13});
    ProcessList(Processor(), device_class, list);
    // The second pass finds every device already stored for each server and adds no row. Three
    // devices times two servers stay six rows.
    ProcessList(Processor(), device_class, list);
    const std::vector<QueueRow> rows = Rows(device_class);
    ASSERT_EQ(rows.size(), 6u);
    for (const QueueRow& row : rows) {
      EXPECT_EQ(row.tip, 1);
      EXPECT_EQ(row.reason, 3) << "REASON_ADD_DEVICE";
    }
    // Each resend queued every unsent row: six after the first list, six after the second.
    EXPECT_EQ(TakeSent().size(), 12u);
  }
}

TEST_F(QueueDatabaseTest, SingleReportsAlwaysAddARow) {
  for (DeviceClass device_class : kAllClasses) {
    SCOPED_TRACE(DeviceClassName(device_class));
    std::vector<uint8_t> record = device_class == DeviceClass::kSkz
                                      ? Bytes(StationInfo(21, "s", 0))
                                      : DeviceRecord(device_class, 21, "c");
    for (int i = 0; i < 2; ++i) {
      // Single reports are not checked for an existing device, so the same record stored twice
      // gives two rows.
      ASSERT_TRUE(Insert(device_class, record, kServer1, RowTip::kSingleReport, 0, false));
    }
    // A list then finds the device and adds nothing; the skip counts as stored.
    EXPECT_TRUE(Insert(device_class, record, kServer1, RowTip::kList, 3, true));
    EXPECT_EQ(Rows(device_class).size(), 2u);
  }
}

TEST_F(QueueDatabaseTest, BlankAgentNameStoresNothingAndResendsNothingButReportsStillGoOut) {
  // Unsent rows of every class, stored under a name.
  for (DeviceClass device_class : kAllClasses) {
    ProcessList(Processor(), device_class, DeviceList(device_class, {4}));
  }
  // Four classes, one device each, times two servers gives eight messages from the resends.
  const size_t named_rows = 4 * servers_.size();
  ASSERT_EQ(TakeSent().size(), named_rows);

  // A name of only blanks and a tab is treated as blank.
  dm_->set_agent_name(" \t ");
  StationInfoBytes block = StationInfo(1001, "SKZ-1", 4);
  common::PackedWriter(std::span(block).subspan(DeviceInfoHeader::kSize)).SetI32(579, 4242);
  // The copy is taken before processing, so the comparison below would see any byte the processor
  // wrote into the block.
  const StationInfoBytes as_sent = block;
  ProcessReport(Processor(), DeviceClass::kSkz, block);
  for (DeviceClass device_class : kAllClasses) {
    ProcessList(Processor(), device_class, DeviceList(device_class, {5}));
    // Each class still holds only the rows stored under the earlier name, one per server. The
    // blank name added none.
    EXPECT_EQ(Rows(device_class).size(), servers_.size()) << DeviceClassName(device_class);
  }
  const std::vector<Sent> sent = TakeSent();
  ASSERT_EQ(sent.size(), 2u) << "the report, once per server, and nothing from the resends";
  for (const Sent& s : sent) {
    EXPECT_EQ(s.kind, 5);
    EXPECT_EQ(s.report(), std::vector<uint8_t>(as_sent.begin(), as_sent.end()))
        << "ORG and UNIQUEID as the monitor sent them";
  }
}

TEST_F(QueueDatabaseTest, ResendReadsOnlyThisAgentsRows) {
  std::vector<uint8_t> record = DeviceRecord(DeviceClass::kBip, 3, "b");
  // The row is stored under another agent's name, then the name is set back before the resend.
  dm_->set_agent_name("another agent");
  ASSERT_TRUE(Insert(DeviceClass::kBip, record, kServer1, RowTip::kSingleReport, 0, false));
  dm_->set_agent_name(kAgent);
  dm_->ResendBip();
  EXPECT_THAT(TakeSent(), IsEmpty());
}

// Single reports of a controller class go out again as the report rebuilt around the
// stored record, with the row's reason.
TEST_F(QueueDatabaseTest, ControllerReportRowsAreResentAsRebuiltReports) {
  struct Case {
    DeviceClass device_class;
    int32_t data_version;
    int32_t kind;
  };
  // Each controller class has its own DATAVERSION and message kind: BIP stores 2 and sends kind 7,
  // GRP stores 2 and sends kind 6, and TIZ stores 0 and sends kind 8.
  for (const Case& c : {Case{DeviceClass::kBip, 2, 7}, Case{DeviceClass::kGrp, 2, 6},
                        Case{DeviceClass::kTiz, 0, 8}}) {
    SCOPED_TRACE(DeviceClassName(c.device_class));
    std::vector<uint8_t> record = DeviceRecord(c.device_class, 77, "ctl");
    ASSERT_TRUE(Insert(c.device_class, record, kServer2, RowTip::kSingleReport, 4, false));
    const std::vector<QueueRow> rows = Rows(c.device_class);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].data_version, c.data_version);
    EXPECT_EQ(rows[0].reason, 4);
    EXPECT_EQ(rows[0].data, record) << "the record as written into, storing time and all";
    const ControllerRecord stored(ControllerLayoutOf(c.device_class), record);
    EXPECT_EQ(stored.unique_id(), rows[0].unique_id);
    // DeviceRecord leaves the storing time unset, so a value above this bound shows the insert
    // wrote a current time into the record.
    EXPECT_GT(stored.storing_time(), 45000.0) << "a date-time of this century";

    Resend(c.device_class);
    const std::vector<Sent> sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].server, kServer2);
    EXPECT_EQ(sent[0].kind, c.kind);
    EXPECT_EQ(sent[0].reason(), 4) << "reason";
    // The expected report is rebuilt from the record as written by the insert, with reason 4, and
    // is compared byte for byte with what was sent.
    const ControllerReportBytes expected = RebuildControllerReport(c.device_class, record, 4);
    EXPECT_EQ(sent[0].report(), std::vector<uint8_t>(expected.begin(), expected.end()));
    EXPECT_EQ(I32(expected, 4), 77) << "the rebuilt header names the device";
  }
}

// List rows go out as list kinds, to the address written back from its four numbers.
TEST_F(QueueDatabaseTest, ListRowsAreResentAsListKindsToTheAddressWrittenBack) {
  servers_ = {"010.000.000.001"};
  struct Case {
    DeviceClass device_class;
    int32_t kind;
  };
  for (const Case& c : {Case{DeviceClass::kSkz, 1}, Case{DeviceClass::kGrp, 2},
                        Case{DeviceClass::kBip, 3}, Case{DeviceClass::kTiz, 4}}) {
    SCOPED_TRACE(DeviceClassName(c.device_class));
    ProcessList(Processor(), c.device_class, DeviceList(c.device_class, {31}));
    const std::vector<QueueRow> rows = Rows(c.device_class);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].ip, "010.000.000.001") << "stored as configured";
    const std::vector<Sent> sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].server, "10.0.0.1");
    EXPECT_EQ(sent[0].kind, c.kind);
    // For stations the list body is the row's DATA without the DeviceInfoHeader. For controllers
    // the body is the whole stored record.
    const std::vector<uint8_t> record =
        c.device_class == DeviceClass::kSkz
            ? std::vector<uint8_t>(rows[0].data.begin() + DeviceInfoHeader::kSize,
                                   rows[0].data.end())
            : rows[0].data;
    EXPECT_EQ(sent[0].body, record);
    if (c.device_class != DeviceClass::kSkz) {
      // The log line reads the kind, two blanks, the body's size in bytes, then "device" and the
      // device number.
      EXPECT_TRUE(
          LoggedWith(std::to_string(c.kind) + "  " + std::to_string(record.size()) + " device 31"));
    }
  }
}

TEST_F(QueueDatabaseTest, RowsOfAServerNoLongerConfiguredAreNotResent) {
  ProcessList(Processor(), DeviceClass::kGrp, DeviceList(DeviceClass::kGrp, {1, 2}));
  // Discards the two messages per device from the list's own resend, so only the explicit resend
  // below is counted.
  TakeSent();
  // Surrounding blanks are ignored when configured addresses are matched. Rows of kServer1, no
  // longer configured, are skipped, and the two GRP devices go to kServer2 only.
  servers_ = {" " + kServer2 + " "};
  dm_->ResendGrp();
  const std::vector<Sent> sent = TakeSent();
  ASSERT_EQ(sent.size(), 2u);
  for (const Sent& s : sent)
    EXPECT_EQ(s.server, kServer2);
}

TEST_F(QueueDatabaseTest, AnAddressThatIsNotFourNumbersStopsThatClassOnly) {
  servers_ = {kServer1, "db.example"};
  StationInfoBytes block = StationInfo(1, "first", 0);
  ASSERT_TRUE(dm_->InsertSkz(StationInfoBlock(block), kServer1, RowTip::kList, false));
  ASSERT_TRUE(dm_->InsertSkz(StationInfoBlock(block), "db.example", RowTip::kList, false));
  ASSERT_TRUE(dm_->InsertSkz(StationInfoBlock(block), kServer1, RowTip::kList, false));
  std::vector<uint8_t> record = DeviceRecord(DeviceClass::kBip, 2, "b");
  ASSERT_TRUE(Insert(DeviceClass::kBip, record, kServer1, RowTip::kList, 3, false));

  dm_->ResendSkz();
  // The bad address stops the class's resend: the first row goes out, and the third row, though it
  // is for kServer1, is not reached.
  EXPECT_EQ(TakeSent().size(), 1u) << "the row before the bad one only";
  EXPECT_TRUE(LoggedWith("IP=db.example"));
  // BIP rows are resent on their own, untouched by the SKZ failure.
  dm_->ResendBip();
  EXPECT_EQ(TakeSent().size(), 1u);
}

TEST_F(QueueDatabaseTest, RowsOfOtherTipValuesAreReadButNotQueued) {
  testing_support::ExecuteStatement(
      settings_,
      "insert into SKZ (ORG,SKZID,UNIQUEID,DATAVERSION,SENDED,IP,TIP) "
      "values ('agent-7', 5, 900, 2, 0, '10.0.0.1', 3)");
  // The row is for this agent and unsent, yet a TIP other than the list and single-report values
  // queues nothing.
  dm_->ResendSkz();
  EXPECT_THAT(TakeSent(), IsEmpty());
}

TEST_F(QueueDatabaseTest, AFailedInsertIsLoggedAndTheReportStillGoesOut) {
  // An address too long for its column fails every statement that binds it.
  const std::string long_address(300, '1');
  servers_ = {long_address};
  std::vector<std::string> posted;
  // Collects the texts passed to the database-error callback. In this test only the BIP failure is
  // posted there; the SKZ failure is checked in the log.
  dm_->set_database_error([&](const std::string& text) { posted.push_back(text); });

  ProcessReport(Processor(), DeviceClass::kSkz, StationInfo(1001, "SKZ-1", 4));
  EXPECT_TRUE(LoggedWith(Cp1251("ошибка   записи SKZ в БД :") + "1001 SKZ-1"));

  // A zeroed report with only the record placed after the header, so its reason is 0.
  ControllerReportBytes report{};
  const std::vector<uint8_t> record = DeviceRecord(DeviceClass::kBip, 9, "bip-9");
  std::copy(record.begin(), record.end(), report.begin() + DeviceInfoHeader::kSize);
  ProcessReport(Processor(), DeviceClass::kBip, report);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_THAT(posted[0], StartsWith(Cp1251("ошибка записи БИП в БД :") + "bip-9 ("));

  EXPECT_THAT(Rows(DeviceClass::kSkz), IsEmpty());
  const std::vector<Sent> sent = TakeSent();
  ASSERT_EQ(sent.size(), 2u);
  // Both reports are sent although neither row was stored: kind 5 for the station and kind 7 for
  // the BIP.
  EXPECT_EQ(sent[0].kind, 5);
  EXPECT_EQ(sent[1].kind, 7);
  // The queue database goes on working after the failure.
  std::vector<uint8_t> again = DeviceRecord(DeviceClass::kBip, 9, "bip-9");
  EXPECT_TRUE(Insert(DeviceClass::kBip, again, kServer1, RowTip::kSingleReport, 0, false));
}

// The class's generator is set so that it gives one more number, the last of 32 bits;
// the number after that cannot be stored, so the next insert fails at the generator.
void LeaveOneRowNumber(const QueueDatabaseSettings& settings, DeviceClass device_class) {
  // The generator is advanced by the difference between 2147483646 and its current value, so it
  // ends there whatever it stood at. From 5, for example, it adds 2147483641 and stands at
  // 2147483646, so the next row gets 2147483647.
  const std::string generator = std::string("GENERATOR_") + DeviceClassName(device_class);
  testing_support::ExecuteStatement(settings, "select gen_id(" + generator +
                                                  ", 2147483646 - gen_id(" + generator +
                                                  ", 0)) from rdb$database");
}

// A report for two servers whose second row gets no number: the second server's message
// goes out all the same, but its acknowledgement must not mark the first server's row,
// which stays unsent, is resent, and is marked by its own server's acknowledgement.
TEST_F(QueueDatabaseTest, AMessageWhoseRowGotNoNumberMarksNoOtherRowWhenAcknowledged) {
  for (DeviceClass device_class : kAllClasses) {
    SCOPED_TRACE(DeviceClassName(device_class));
    LeaveOneRowNumber(settings_, device_class);
    ProcessReport(Processor(), device_class, SingleReport(device_class, 61, "dev-61"));
    const std::vector<QueueRow> rows = Rows(device_class);
    // Only the first server's row is stored, with the last 32-bit number. The second server's
    // insert fails at the generator.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].ip, kServer1);
    EXPECT_EQ(rows[0].unique_id, std::numeric_limits<int32_t>::max());
    const std::vector<OutgoingMessage> queued(sender_.send_queue().begin(),
                                              sender_.send_queue().end());
    sender_.ClearSendQueue();
    ASSERT_EQ(queued.size(), 2u) << "the report goes to both servers";
    ASSERT_EQ(queued[1].server, kServer2);

    MarkingWindow window(*dm_);
    // The second server's mark carries -1 for the row number, so MarkSent finds nothing to mark,
    // and the first server's row stays unsent.
    MarkAsSent(queued[1].mark, window);
    ASSERT_EQ(window.marks.size(), 1u);
    EXPECT_EQ(window.marks[0].class_code, static_cast<uint8_t>(device_class));
    EXPECT_EQ(window.marks[0].unique_id, -1) << "no row carries -1";
    EXPECT_EQ(Rows(device_class)[0].sended, 0) << "the first server's row";

    // The unsent first-server row is queued again. Its own mark then sets SENDED on it.
    Resend(device_class);
    const std::vector<OutgoingMessage> resent(sender_.send_queue().begin(),
                                              sender_.send_queue().end());
    sender_.ClearSendQueue();
    ASSERT_EQ(resent.size(), 1u);
    EXPECT_EQ(resent[0].server, kServer1);
    MarkAsSent(resent[0].mark, window);
    EXPECT_EQ(Rows(device_class)[0].sended, 1);
  }
}

// The class's text stays the start of the line, so whatever looks for it still finds
// it; the database's reason follows in brackets.
TEST_F(QueueDatabaseTest, InsertErrorTextsOfEveryClassAreFollowedByTheDatabasesReason) {
  // A 300-character address does not fit IP, so every class's insert fails on it.
  const std::string long_address(300, '1');
  struct Case {
    DeviceClass device_class;
    std::string text;
  };
  for (const Case& c : {Case{DeviceClass::kSkz, Cp1251("ошибка   записи SKZ в БД :") + "40 dev"},
                        Case{DeviceClass::kBip, Cp1251("ошибка записи БИП в БД :") + "dev"},
                        Case{DeviceClass::kGrp, Cp1251("ошибка записи GRP a БД :") + "dev"},
                        Case{DeviceClass::kTiz, Cp1251(" ошибка записи TIZ в БД : ") + "dev"}}) {
    SCOPED_TRACE(DeviceClassName(c.device_class));
    memo_.lines.clear();
    std::vector<uint8_t> record = StoredForm(c.device_class, 40, "dev", 0);
    EXPECT_FALSE(Insert(c.device_class, record, long_address, RowTip::kSingleReport, 0, false));
    ASSERT_EQ(memo_.lines.size(), 1u);
    // The first nine characters of each memo line are its time stamp.
    const std::string line = memo_.lines[0].substr(9);  // after the time stamp
    EXPECT_THAT(line, StartsWith(c.text + " ("));
    EXPECT_THAT(line, EndsWith(")"));
    // Firebird's own message names the column's limit of 255 and the 300 given.
    EXPECT_THAT(line, HasSubstr("string right truncation; expected length 255, actual 300"));
  }
}

TEST_F(QueueDatabaseTest, HistoryRowNumbersCountPerControllerFromZero) {
  std::vector<uint8_t> record = Pattern(GrpHistoryRecord::kSize);
  const DateTime day = 45000.0;
  // With no rows yet for the controller, numbering starts at 0.
  EXPECT_EQ(dm_->NextHistId(500), 0);
  dm_->StoreHist(record, 0, 1, 500, day);
  EXPECT_EQ(dm_->NextHistId(500), 1);
  // Each store raises the next number for that controller to one past the number just stored.
  dm_->StoreHist(record, 1, 2, 500, day);
  EXPECT_EQ(dm_->NextHistId(500), 2);
  EXPECT_EQ(dm_->NextHistId(501), 0) << "another controller";
  dm_->set_agent_name("another agent");
  // Numbers are counted per agent as well, so another agent's controller 500 starts again at 0.
  EXPECT_EQ(dm_->NextHistId(500), 0) << "another agent";
}

TEST_F(QueueDatabaseTest, StoreHistWritesTheRecordsFieldsAndStoresItWhole) {
  std::vector<uint8_t> record = Pattern(GrpHistoryRecord::kSize);
  const DateTime day = 45123.0 + (13 * 3600 + 30 * 60 + 30) / 86400.0;  // 2023-07-16 13:30:30
  dm_->StoreHist(record, 6, 3, 500, day);

  // StoreHist writes ORG, controller, part, row number and time into the caller's record before
  // storing it. The stored HIST equals the record as changed.
  const GrpHistoryRecord written(record);
  EXPECT_EQ(written.org(), kAgent);
  EXPECT_EQ(written.controller_id(), 500);
  EXPECT_EQ(written.part(), 3);
  EXPECT_EQ(written.unique_id(), 6);
  EXPECT_EQ(written.day_time(), day);
  std::vector<uint8_t> untouched = Pattern(GrpHistoryRecord::kSize);
  // Only bytes from offset 23079 on may differ from the Pattern the record was made with.
  EXPECT_TRUE(std::equal(record.begin(), record.begin() + 23079, untouched.begin()));

  const std::vector<HistRow> rows = ReadHistRows(settings_);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].org, kAgent);
  EXPECT_EQ(rows[0].controller_id, 500);
  EXPECT_EQ(rows[0].sended, 0);
  // PARTCOUNT is stored as 0 and SENDED as 0 for every new history row.
  EXPECT_EQ(rows[0].part_count, 0);
  EXPECT_EQ(rows[0].unique_id, 6);
  EXPECT_EQ(rows[0].part, 3);
  EXPECT_EQ(rows[0].dt, "2023-07-16 13:30:30.000");
  EXPECT_EQ(rows[0].hist, record);
}

// An import of the same controller, channel and day within 30 seconds either way
// replaces the earlier row; farther apart both stay.
TEST_F(QueueDatabaseTest, StoreHistReplacesTheSameDaysChannelWithinThirtySeconds) {
  // One second expressed in days, the unit of DateTime.
  constexpr double kSecond = 1.0 / 86400;
  const DateTime day = 45123.0;
  struct Case {
    double seconds;
    bool replaces;
  };
  for (const Case& c :
       {Case{29, true}, Case{-29, true}, Case{0, true}, Case{31, false}, Case{-31, false}}) {
    SCOPED_TRACE(c.seconds);
    // Each case uses a controller of its own, for example 629 or 571, so no case sees another's
    // rows.
    const int32_t controller = 600 + static_cast<int32_t>(c.seconds);
    std::vector<uint8_t> record(GrpHistoryRecord::kSize, 0);
    // The three stores get numbers 0, 1 and 2. The row on channel 2 never takes part in a
    // replacement.
    dm_->StoreHist(record, dm_->NextHistId(controller), 1, controller, day);
    dm_->StoreHist(record, dm_->NextHistId(controller), 2, controller, day);  // another channel
    dm_->StoreHist(record, dm_->NextHistId(controller), 1, controller, day + c.seconds * kSecond);
    std::vector<int32_t> channel1;
    for (const HistRow& row : ReadHistRows(settings_)) {
      if (row.controller_id == controller && row.part == 1) channel1.push_back(row.unique_id);
    }
    if (c.replaces) {
      // The replacing row keeps its number 2, and the row numbered 0 is gone.
      EXPECT_THAT(channel1, ElementsAre(2)) << "the new row, with the next number";
    } else {
      EXPECT_THAT(channel1, ElementsAre(0, 2));
    }
  }
}

TEST_F(QueueDatabaseTest, MarkHistSentMarksTheOneRowNamed) {
  std::vector<uint8_t> record(GrpHistoryRecord::kSize, 0);
  // This stores three rows: part 1 number 0, part 2 number 0, and part 1 number 1, all for
  // controller 700.
  dm_->StoreHist(record, 0, 1, 700, 45000.0);
  dm_->StoreHist(record, 0, 2, 700, 45000.0);
  dm_->StoreHist(record, 1, 1, 700, 45001.0);
  // The arguments are agent, controller, row number and part, so only the part 2 row is marked.
  dm_->MarkHistSent(kAgent, 700, 0, 2);
  // Under another agent's name this matches no row of this agent.
  dm_->MarkHistSent("another agent", 700, 0, 1);
  std::vector<std::array<int32_t, 3>> rows;  // part, row number, sended
  for (const HistRow& row : ReadHistRows(settings_)) {
    rows.push_back({row.part, row.unique_id, row.sended});
  }
  EXPECT_THAT(rows, ElementsAre(std::array<int32_t, 3>{1, 0, 0}, std::array<int32_t, 3>{1, 1, 0},
                                std::array<int32_t, 3>{2, 0, 1}));
}

TEST_F(QueueDatabaseTest, StoreHistRefusesARecordOfAnotherSize) {
  std::vector<uint8_t> record(GrpHistoryRecord::kSize - 1, 0);
  // The size is checked before anything is written, so no row is left behind.
  EXPECT_THROW(dm_->StoreHist(record, 0, 1, 1, 45000.0), std::invalid_argument);
  EXPECT_THAT(ReadHistRows(settings_), IsEmpty());
}

TEST_F(QueueDatabaseTest, RowsSurviveARestartAndAreResent) {
  ProcessReport(Processor(), DeviceClass::kSkz, StationInfo(1001, "SKZ-1", 4));
  std::vector<uint8_t> record = DeviceRecord(DeviceClass::kTiz, 8, "t");
  ASSERT_TRUE(Insert(DeviceClass::kTiz, record, kServer1, RowTip::kSingleReport, 0, false));
  std::vector<uint8_t> hist(GrpHistoryRecord::kSize, 1);
  dm_->StoreHist(hist, dm_->NextHistId(5), 1, 5, 45000.0);
  TakeSent();
  // The processor holds a reference to the old database, so it must go before dm_ is replaced.
  processor_.reset();
  dm_->Close();
  EXPECT_FALSE(dm_->IsOpen());

  dm_ = OpenDataModule();
  dm_->ResendSkz();
  dm_->ResendTiz();
  const std::vector<Sent> sent = TakeSent();
  // Three messages: the station row once per server and the TIZ row once, in that order, since SKZ
  // is resent first.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].server, kServer1);
  EXPECT_EQ(sent[1].server, kServer2);
  EXPECT_EQ(sent[2].kind, 8);
  EXPECT_EQ(dm_->NextHistId(5), 1);
  // The generators went on counting too.
  EXPECT_EQ(dm_->NextUniqueId(DeviceClass::kSkz), 3);
}

TEST_F(QueueDatabaseTest, CyrillicTextsRoundTripByteForByte) {
  // Every letter of the code page, upper and lower case, and the signs around them.
  std::string name;
  // Every second byte from 0xC0 to 0xFF gives 32 characters. The signs are appended after them
  // before the name is cut to 63 bytes.
  for (int c = 0xC0; c <= 0xFF; c += 2)
    name += static_cast<char>(c);
  name += Cp1251("Ёё№ «»");
  name.resize(63);
  const std::string agent = Cp1251("Агент Заречье №1");
  dm_->set_agent_name(agent);
  for (DeviceClass device_class : kAllClasses) {
    SCOPED_TRACE(DeviceClassName(device_class));
    std::vector<uint8_t> record = StoredForm(device_class, 50, name, 0);
    ASSERT_TRUE(Insert(device_class, record, kServer1, RowTip::kSingleReport, 0, false));
    const std::vector<QueueRow> rows = Rows(device_class);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, name);
    EXPECT_EQ(rows[0].org, agent);
    // The Cyrillic agent name finds its rows again.
    Resend(device_class);
    EXPECT_EQ(TakeSent().size(), 1u);
    dm_->MarkSent(static_cast<uint8_t>(device_class), rows[0].unique_id);
    EXPECT_EQ(Rows(device_class)[0].sended, 1);
  }
  std::vector<uint8_t> hist(GrpHistoryRecord::kSize, 0);
  dm_->StoreHist(hist, 0, 1, 9, 45000.0);
  // The agent name is read back from the record StoreHist wrote, so the mark uses the same bytes
  // the history row holds.
  dm_->MarkHistSent(GrpHistoryRecord(hist).org(), 9, 0, 1);
  const std::vector<HistRow> rows = ReadHistRows(settings_);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].org, agent);
  EXPECT_EQ(rows[0].sended, 1);
}

// An agent's name longer than ORG holds could be in no row: nothing is stored, and
// nothing fails row by row (the agent says it once at start), but reports still go out.
// Blanks beyond the column are dropped as Firebird drops them.
TEST_F(QueueDatabaseTest, AnAgentNameLongerThanOrgHoldsStoresNothingAndFailsNowhere) {
  struct Case {
    std::string name;
    bool stored;
  };
  // 80 characters fit ORG. Trailing blanks beyond 80 are dropped, so the second name fits as well,
  // while 81 letters do not.
  for (const Case& c : {Case{std::string(80, 'a'), true}, Case{std::string(80, 'b') + "   ", true},
                        Case{std::string(81, 'c'), false}}) {
    SCOPED_TRACE(c.name);
    dm_->set_agent_name(c.name);
    memo_.lines.clear();
    for (DeviceClass device_class : kAllClasses) {
      std::vector<uint8_t> record = StoredForm(device_class, 70, "dev-70", 0);
      // For a name that does not fit, each insert returns false without a logged error; the loop
      // below checks that no error text appears.
      EXPECT_EQ(Insert(device_class, record, kServer1, RowTip::kSingleReport, 0, false), c.stored)
          << DeviceClassName(device_class);
      ASSERT_NO_THROW(Resend(device_class));
      EXPECT_EQ(TakeSent().size(), c.stored ? 1u : 0u);
      // MarkSent with a number no row carries must not throw, whatever the name.
      ASSERT_NO_THROW(dm_->MarkSent(static_cast<uint8_t>(device_class), 999));
    }
    EXPECT_EQ(dm_->UnsentByServer().empty(), !c.stored);
    std::vector<uint8_t> hist(GrpHistoryRecord::kSize, 0);
    // StoreHist under an over-long name must neither throw nor log an error.
    ASSERT_NO_THROW(dm_->StoreHist(hist, dm_->NextHistId(9), 1, 9, 45000.0));
    for (const std::string& line : memo_.lines) {
      EXPECT_THAT(line, ::testing::Not(HasSubstr(Cp1251("ошибка"))));
    }
    ProcessReport(Processor(), DeviceClass::kSkz, StationInfo(1001, "SKZ-1", 4));
    EXPECT_EQ(TakeSent().size(), 2u) << "both servers still get the report";
  }
  EXPECT_EQ(Rows(DeviceClass::kSkz).size(), 6u) << "4 rows from each of the two names that fit";
  EXPECT_EQ(ReadHistRows(settings_).size(), 2u) << "one from each name that fits";
}

// The embedded engine writes on into a file removed behind its back, and into the old
// file when another was put in its place; no later start would find those rows. The
// queue database looks before it writes, stores in the file that is there now, and
// numbers on above every number it gave, so that an acknowledgement still on its way
// marks no new row.
TEST_F(QueueDatabaseTest, AFileRemovedOrReplacedWhileOpenIsNoticedAndTheNextRowsGoIntoTheNewOne) {
  struct Case {
    std::string what;
    std::function<void(const fs::path& file)> change;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"removed", [](const fs::path& file) { fs::remove(file); },
       " has vanished: it is made again, empty, and takes the reports from now on; the unsent "
       "rows it held are gone with it"},
      {"replaced",
       [&](const fs::path& file) {
         // A fresh database is made in a spare folder and renamed over the open file, so the path
         // stays the same while the file behind it changes.
         QueueDatabaseSettings other = settings_;
         other.path = (folder_ / "spare").string();
         fs::create_directories(other.path);
         CreateQueueDatabase(other);
         fs::rename(QueueDatabaseName(other.path), file);
       },
       " was replaced by another file: the agent opens that one and stores the reports from "
       "now on in it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QueueDatabaseSettings settings;
    std::unique_ptr<QueueDatabase> dm = OpenIn(c.what, settings);
    const std::string file = QueueDatabaseName(settings.path);
    // Before the change, each class's row gets number 1.
    ASSERT_THAT(InsertEachClass(*dm, 1, "before"), ::testing::Each(true));
    memo_.lines.clear();
    c.change(file);

    EXPECT_THAT(InsertEachClass(*dm, 2, "after"), ::testing::Each(true));
    ASSERT_FALSE(memo_.lines.empty());
    EXPECT_EQ(memo_.lines[0].substr(9), "the queue database file " + file + c.line);
    for (DeviceClass device_class : kAllClasses) {
      const std::vector<QueueRow> rows = ReadQueueRows(settings, device_class);
      ASSERT_EQ(rows.size(), 1u) << DeviceClassName(device_class);
      EXPECT_EQ(rows[0].device_id, 2);
      // The new file's own generator would start again at 1, so a number of 2 shows numbering went
      // on above the numbers already given.
      EXPECT_EQ(rows[0].unique_id, 2) << "above the number the first row got";
      // The late mark for number 1 must find no row in the new file.
      dm->MarkSent(static_cast<uint8_t>(device_class), 1);
      EXPECT_EQ(ReadQueueRows(settings, device_class)[0].sended, 0)
          << "the first row's late acknowledgement";
    }
  }
}

// A file that cannot be made again (its folder is gone) leaves the queue database closed;
// the rows that come meanwhile fail, are logged, and are stored once the file can be
// made. Those still waiting when the agent ends are told.
TEST_F(QueueDatabaseTest, RowsThatMeetNoDatabaseAreStoredWhenItCanBeMadeAgain) {
  QueueDatabaseSettings settings;
  std::unique_ptr<QueueDatabase> dm = OpenIn("gone", settings);
  const std::string file = QueueDatabaseName(settings.path);
  ASSERT_THAT(InsertEachClass(*dm, 1, "before"), ::testing::Each(true));
  // With its folder gone, the file cannot be made again, so the inserts below fail.
  fs::remove_all(settings.path);
  memo_.lines.clear();

  std::vector<uint8_t> station = StoredForm(DeviceClass::kSkz, 2, "meanwhile", 0);
  EXPECT_FALSE(dm->InsertSkz(StationInfoBlock(station), kServer1, RowTip::kSingleReport, false));
  // A failed insert writes kNoRowUniqueId into the block, so the message sent from it marks no row
  // when acknowledged.
  EXPECT_EQ(StationInfoBlock(station).station().unique_id(), kNoRowUniqueId);
  std::vector<uint8_t> grp = StoredForm(DeviceClass::kGrp, 3, "meanwhile", 0);
  EXPECT_FALSE(dm->InsertGrp(GrpControllerRecord(grp), kServer2, RowTip::kList, 0, false));
  // Four lines: the file has vanished, it cannot be opened again, the SKZ insert failed, and the
  // GRP insert failed.
  ASSERT_EQ(memo_.lines.size(), 4u);
  EXPECT_THAT(memo_.lines[0], HasSubstr(" has vanished"));
  EXPECT_THAT(memo_.lines[1], StartsWith(memo_.lines[1].substr(0, 9) + "the queue database " +
                                         file + " cannot be opened again (cannot create "));
  EXPECT_THAT(memo_.lines[1], EndsWith("): reports are sent but not stored until it can"));
  EXPECT_THAT(memo_.lines[2],
              StartsWith(memo_.lines[2].substr(0, 9) + Cp1251("ошибка   записи SKZ в БД :") +
                         "2 meanwhile (the queue database could not be opened again: "));
  EXPECT_THAT(memo_.lines[3], HasSubstr("GRP a"));

  // With the folder back, the next insert makes the file again. The two kept reports are stored
  // before the new one, as the order of the SKZ rows shows.
  fs::create_directories(settings.path);
  memo_.lines.clear();
  std::vector<uint8_t> later = StoredForm(DeviceClass::kSkz, 4, "later", 0);
  EXPECT_TRUE(dm->InsertSkz(StationInfoBlock(later), kServer1, RowTip::kSingleReport, false));
  ASSERT_EQ(memo_.lines.size(), 1u);
  EXPECT_EQ(memo_.lines[0].substr(9), "the queue database " + file +
                                          " is open again; 2 reports that came meanwhile: "
                                          "stored in it now");
  const std::vector<QueueRow> skz = ReadQueueRows(settings, DeviceClass::kSkz);
  ASSERT_EQ(skz.size(), 2u);
  EXPECT_EQ(skz[0].device_id, 2);
  // Number 2 is above the 1 given before the file vanished, and it is written into the stored
  // block as well.
  EXPECT_EQ(skz[0].unique_id, 2);
  std::vector<uint8_t> stored_form = skz[0].data;
  EXPECT_EQ(StationInfoBlock(stored_form).station().unique_id(), 2) << "the stored form too";
  EXPECT_EQ(StationInfoBlock(stored_form).station().org(), kAgent);
  EXPECT_EQ(skz[1].device_id, 4);
  const std::vector<QueueRow> rows = ReadQueueRows(settings, DeviceClass::kGrp);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].ip, kServer2);
  // The kept GRP row keeps its list TIP and its second-server address.
  EXPECT_EQ(rows[0].tip, 1);
  EXPECT_EQ(rows[0].unique_id, 2);

  fs::remove_all(settings.path);
  std::vector<uint8_t> last = StoredForm(DeviceClass::kSkz, 5, "last", 0);
  // The file is gone again, so this report is kept unstored. Close reports the one still waiting.
  EXPECT_FALSE(dm->InsertSkz(StationInfoBlock(last), kServer1, RowTip::kSingleReport, false));
  memo_.lines.clear();
  dm->Close();
  ASSERT_EQ(memo_.lines.size(), 1u);
  EXPECT_EQ(memo_.lines[0].substr(9),
            "1 report kept for the queue database to be open again: not stored");
}

TEST_F(QueueDatabaseTest, OperationsOnAClosedDataModuleThrowAndInsertsFail) {
  dm_->Close();
  // On a closed database, resend, mark and numbering throw std::runtime_error, while an insert
  // only returns false.
  EXPECT_THROW(dm_->ResendSkz(), std::runtime_error);
  EXPECT_THROW(dm_->MarkSent(0, 1), std::runtime_error);
  EXPECT_THROW(dm_->NextHistId(1), std::runtime_error);
  StationInfoBytes block = StationInfo(1, "a", 0);
  EXPECT_FALSE(dm_->InsertSkz(StationInfoBlock(block), kServer1, RowTip::kList, false));
}

TEST_F(QueueDatabaseTest, OpenFailsWithTheReasonWhenTheFolderIsMissing) {
  QueueDatabase dm(servers_, sender_, *log_);
  QueueDatabaseSettings missing = settings_;
  missing.path = (folder_ / "no such folder").string();
  try {
    dm.Open(missing);
    FAIL() << "opened";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("no such folder/DAZARERIZEDAV.FDB"));
  }
  // A failed Open leaves the database closed.
  EXPECT_FALSE(dm.IsOpen());
}

TEST_F(QueueDatabaseTest, CreatingADatabaseThatExistsIsRefused) {
  const auto size = fs::file_size(QueueDatabaseName(settings_.path));
  EXPECT_THROW(CreateQueueDatabase(settings_), std::runtime_error);
  // An unchanged size shows the existing file was not overwritten.
  EXPECT_EQ(fs::file_size(QueueDatabaseName(settings_.path)), size);
}

TEST_F(QueueDatabaseTest, AFileThatIsNoDatabaseIsNotOpenedOrReplaced) {
  const fs::path other = folder_ / "other";
  fs::create_directory(other);
  std::ofstream(other / "DAZARERIZEDAV.FDB") << "not a database";
  QueueDatabaseSettings settings = settings_;
  settings.path = other.string();
  QueueDatabase dm(servers_, sender_, *log_);
  EXPECT_THROW(dm.Open(settings), std::runtime_error);
  // "not a database" is 14 characters, so an unchanged size shows Open neither replaced nor
  // rewrote the file.
  EXPECT_EQ(fs::file_size(other / "DAZARERIZEDAV.FDB"), 14u);
}

}  // namespace
}  // namespace tarnwick
