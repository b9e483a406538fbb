// The GRP daily history import over the real queue database (Firebird's embedded
// engine, a database of the test's own): the rows GRPHIST ends with, the replacement
// of a day imported again, the resend of unsent rows, and the acknowledgement that
// marks a row sent. GRPHIST is read back through a connection of its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tarnwick/controller/agent_log.h"
#include "tarnwick/records/grp_history_record.h"
#include "tarnwick/relay/history_import.h"
#include "tarnwick/store/queue_database.h"
#include "tarnwick/uplink/answer_processing.h"
#include "tarnwick/uplink/held_message_queue.h"
#include "tests/tarnwick/support/device_fixtures.h"
#include "tests/tarnwick/support/history_fixtures.h"
#include "tests/tarnwick/support/queue_rows.h"
#include "tests/tarnwick/support/recording_memo.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing_support::Decode;
using testing_support::DeviceSeconds;
using testing_support::HistoryFileBuilder;
using testing_support::HistoryNotice;
using testing_support::HistRow;
using testing_support::ReadHistRows;
using testing_support::RecordingMemo;
using testing_support::Sent;

const std::string kServer1 = "10.0.0.1";
const std::string kServer2 = "192.168.5.20";
const std::string kAgent = "agent-7";

// The record a kind-52 message carries after its name field.
std::vector<uint8_t> RecordIn(const Sent& sent) {
  EXPECT_EQ(sent.kind, 52);
  std::vector<uint8_t> record = sent.body;
  record.resize(GrpHistoryRecord::kSize);
  return record;
}

// The main window's side of an acknowledgement: a history row is marked at once.
class MarkingWindow : public SenderWindow {
 public:
  explicit MarkingWindow(QueueDatabase& dm) : dm_(dm) {}
  void PostSenderLog(std::string) override {}
  void PostServerStarted(std::string) override {}
  void PostServerRequest(std::string) override {}
  void PostMarkSent(DeviceRowMark) override { ADD_FAILURE() << "a history row is no device row"; }
  void PostMarkHistSent(HistoryRowMark mark) override {
    dm_.MarkHistSent(mark.org, mark.controller_id, mark.unique_id, mark.part);
  }

 private:
  QueueDatabase& dm_;
};

class HistoryImportDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "history-db-XXXXXX").string();
    home_ = mkdtemp(pattern.data());
    fs::create_directories(home_ / kHistoryFolderName);
    settings_.path = home_.string();
    settings_.password = "masterkey";
    log_ = std::make_unique<AgentLog>(memo_, home_ / "TarnwickError.txt", [] { return true; });
    dm_ = std::make_unique<QueueDatabase>(servers_, sender_, *log_);
    dm_->set_agent_name(kAgent);
    dm_->Open(settings_);
    import_.emplace(servers_, *dm_, sender_, *log_, home_ / kHistoryFolderName);
  }
  void TearDown() override {
    import_.reset();
    dm_.reset();
    fs::remove_all(home_);
  }

  // A day of controller 9001 with channels 2, 6 and 9 enabled, written under `name`
  // and announced.
  void ImportDay(const std::string& name, uint32_t day_seconds, uint16_t first_sample = 100) {
    HistoryFileBuilder builder(9001, day_seconds);
    builder.Channel({.channel = 2, .name = "P2"})
        .Channel({.channel = 6, .name = "P6"})
        .DisabledChannel({.channel = 7})
        .Channel({.channel = 9, .name = "P9"});
    for (int channel : {2, 6, 7, 9})
      builder.Samples(channel, [&](size_t k) { return first_sample + k; });
    std::ofstream(home_ / kHistoryFolderName / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(builder.bytes().data()),
               static_cast<std::streamsize>(builder.bytes().size()));
    const std::vector<uint8_t> block = HistoryNotice(9001, name);
    import_->Import(block);
  }

  std::vector<OutgoingMessage> TakeQueued() {
    std::vector<OutgoingMessage> queued(sender_.send_queue().begin(), sender_.send_queue().end());
    sender_.ClearSendQueue();
    return queued;
  }

  // Part, row number and SENDED of each row, in the order ReadHistRows gives.
  std::vector<std::array<int32_t, 3>> RowSummary() const {
    std::vector<std::array<int32_t, 3>> rows;
    for (const HistRow& row : ReadHistRows(settings_))
      rows.push_back({row.part, row.unique_id, row.sended});
    return rows;
  }

  fs::path home_;
  QueueDatabaseSettings settings_;
  std::vector<std::string> servers_ = {kServer1, kServer2};
  HeldMessageQueue sender_{[](std::function<void()> f) { f(); }};
  RecordingMemo memo_;
  std::unique_ptr<AgentLog> log_;
  std::unique_ptr<QueueDatabase> dm_;
  std::optional<HistoryImport> import_;
};

using Row = std::array<int32_t, 3>;

TEST_F(HistoryImportDatabaseTest, TwoServersAndThreeChannelsLeaveThreeRowsAndSixMessages) {
  const uint32_t day = DeviceSeconds(2024, 3, 5, 0, 0, 0);
  ImportDay("day", day);
  const std::vector<OutgoingMessage> queued = TakeQueued();
  ASSERT_EQ(queued.size(), 6u);
  const std::vector<HistRow> rows = ReadHistRows(settings_);
  ASSERT_EQ(rows.size(), 3u);
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].part);
    EXPECT_EQ(rows[i].org, kAgent);
    EXPECT_EQ(rows[i].controller_id, 9001);
    EXPECT_EQ(rows[i].part, (std::array{2, 6, 9}[i]));
    EXPECT_EQ(rows[i].unique_id, 0);
    EXPECT_EQ(rows[i].sended, 0);
    EXPECT_EQ(rows[i].dt, "2024-03-05 00:00:00.000");
    // The row holds the record the second server's message carries.
    const Sent sent = Decode(queued[3 + i]);
    EXPECT_EQ(sent.server, kServer2);
    std::vector<uint8_t> record = RecordIn(sent);
    EXPECT_EQ(rows[i].hist, record);
    EXPECT_EQ(GrpHistoryRecord(record).part(), rows[i].part);
  }
}

// The same controller, channel and day within 30 seconds either way is the same day
// imported again: its rows are replaced, with the next row number. Farther apart, or
// another day, the rows add up.
TEST_F(HistoryImportDatabaseTest, AnImportOfTheSameDayReplacesItsRows) {
  const uint32_t day = DeviceSeconds(2024, 3, 5, 0, 1, 0);
  struct Case {
    int seconds;
    bool replaces;
  };
  for (const Case& c : {Case{0, true}, Case{29, true}, Case{-29, true}, Case{31, false},
                        Case{-31, false}, Case{86400, false}}) {
    SCOPED_TRACE(c.seconds);
    testing_support::ExecuteStatement(settings_, "delete from GRPHIST");
    ImportDay("first", day);
    ImportDay("again", static_cast<uint32_t>(static_cast<int>(day) + c.seconds), 200);
    TakeQueued();
    const std::vector<HistRow> rows = ReadHistRows(settings_);
    if (c.replaces) {
      ASSERT_EQ(rows.size(), 3u);
      for (const HistRow& row : rows) {
        EXPECT_EQ(row.unique_id, 1) << "the next number";
        std::vector<uint8_t> hist = row.hist;
        EXPECT_EQ(GrpHistoryRecord(hist).raw_sample(0), 200) << "the new import";
      }
    } else {
      ASSERT_EQ(rows.size(), 6u);
    }
  }
}

TEST_F(HistoryImportDatabaseTest, TheAcknowledgementMarksItsRowAndTheResendSendsTheRest) {
  ImportDay("day", DeviceSeconds(2024, 3, 5, 0, 0, 0));
  std::vector<OutgoingMessage> queued = TakeQueued();
  ASSERT_EQ(queued.size(), 6u);
  MarkingWindow window(*dm_);
  MarkAsSent(queued[4].mark, window);  // the second server's channel 6
  EXPECT_THAT(RowSummary(), ElementsAre(Row{2, 0, 0}, Row{6, 0, 1}, Row{9, 0, 0}));

  import_->SendHistory();
  queued = TakeQueued();
  ASSERT_EQ(queued.size(), 4u) << "two rows to two servers";
  std::vector<std::pair<std::string, int32_t>> sent;
  for (const OutgoingMessage& m : queued) {
    std::vector<uint8_t> record = RecordIn(Decode(m));
    sent.push_back({m.server, GrpHistoryRecord(record).part()});
  }
  std::sort(sent.begin(), sent.end());
  EXPECT_THAT(sent, ElementsAre(std::pair{kServer1, 2}, std::pair{kServer1, 9},
                                std::pair{kServer2, 2}, std::pair{kServer2, 9}));
  for (const OutgoingMessage& m : queued)
    MarkAsSent(m.mark, window);
  EXPECT_THAT(RowSummary(), ElementsAre(Row{2, 0, 1}, Row{6, 0, 1}, Row{9, 0, 1}));
  import_->SendHistory();
  EXPECT_TRUE(TakeQueued().empty());
}

}  // namespace
}  // namespace tarnwick
