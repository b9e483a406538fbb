// The queue database's connection over Firebird's own client, on the embedded engine:
// each test in a new queue database of its own, made as the agent makes one.
#include "tarnwick/store/queue_connection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tarnwick/store/queue_database_settings.h"
#include "tests/tarnwick/support/firebird_server.h"
#include "tests/tarnwick/support/queue_rows.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

[[maybe_unused]] const ::testing::Environment* const kLockFolder =
    ::testing::AddGlobalTestEnvironment(new testing_support::PrivateLockFolder);

constexpr const char* kInsert = "insert into SKZ (ORG, SKZID, IP) values (:ORG, :SKZID, :IP)";
constexpr const char* kIdsFrom = "select SKZID from SKZ where SKZID >= :FROM order by SKZID";

class QueueConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "queue-connection-XXXXXX").string();
    folder_ = mkdtemp(pattern.data());
    settings_.path = folder_.string();
    CreateQueueDatabase(settings_);
    db_ = std::make_unique<QueueConnection>(QueueDatabaseName(settings_.path), settings_);
  }

  void TearDown() override {
    db_.reset();
    fs::remove_all(folder_);
  }

  std::vector<int64_t> Ids(int32_t from) {
    std::vector<int64_t> ids;
    firebird::Cursor rows = db_->Run(kIdsFrom, {{":FROM", from}});
    while (rows.Next())
      ids.push_back(rows.Integer(0));
    return ids;
  }

  // The statement number Firebird gave the one prepared statement of this connection
  // that starts with `text`; each transaction sees a fresh picture of the monitoring
  // tables.
  int64_t PreparedStatementId(const std::string& text) {
    firebird::Cursor rows = db_->Run(
        "select MON$STATEMENT_ID from MON$STATEMENTS where MON$ATTACHMENT_ID = "
        "CURRENT_CONNECTION and MON$SQL_TEXT starting with :TEXT",
        {{":TEXT", text}});
    EXPECT_TRUE(rows.Next()) << text;
    const int64_t id = rows.Integer(0);
    EXPECT_FALSE(rows.Next()) << "prepared more than once: " << text;
    return id;
  }

  fs::path folder_;
  QueueDatabaseSettings settings_;
  std::unique_ptr<QueueConnection> db_;
};

TEST_F(QueueConnectionTest, AStatementIsPreparedOnceAndRunsAgainAcrossCommitsAndFailures) {
  db_->Run(kInsert, {{":ORG", "a"}, {":SKZID", 1}, {":IP", "10.0.0.1"}});
  const int64_t prepared = PreparedStatementId("insert into SKZ");
  db_->CommitIfActive();
  db_->Run(kInsert, {{":ORG", "a"}, {":SKZID", 2}, {":IP", "10.0.0.1"}});
  db_->CommitIfActive();
  // A value too long for its column fails the statement; the transaction is rolled back.
  const std::string too_long(256, '1');
  EXPECT_THROW(db_->Run(kInsert, {{":ORG", "a"}, {":SKZID", 3}, {":IP", too_long}}),
               std::runtime_error);
  db_->RollbackIfActive();
  db_->Run(kInsert, {{":ORG", "a"}, {":SKZID", 4}, {":IP", "10.0.0.1"}});
  EXPECT_EQ(PreparedStatementId("insert into SKZ"), prepared);
  db_->CommitIfActive();
  EXPECT_EQ(PreparedStatementId("insert into SKZ"), prepared);
  EXPECT_THAT(Ids(0), ElementsAre(1, 2, 4));
}

TEST_F(QueueConnectionTest, RowsLastUntilTheirStatementRunsAgainOrTheTransactionEnds) {
  for (int32_t id : {1, 2, 3})
    db_->Run(kInsert, {{":ORG", "a"}, {":SKZID", id}, {":IP", "x"}});
  db_->CommitIfActive();

  firebird::Cursor first = db_->Run(kIdsFrom, {{":FROM", 0}});
  ASSERT_TRUE(first.Next());
  EXPECT_EQ(first.Integer(0), 1);
  // Run again with half its rows read: the new rows start from their beginning.
  firebird::Cursor again = db_->Run(kIdsFrom, {{":FROM", 2}});
  EXPECT_THROW(first.Next(), std::logic_error);
  ASSERT_TRUE(again.Next());
  EXPECT_EQ(again.Integer(0), 2);
  db_->CommitIfActive();
  EXPECT_THROW(again.Next(), std::logic_error) << "its transaction has ended";
  EXPECT_THAT(Ids(0), ElementsAre(1, 2, 3)) << "the statement works in the next transaction";

  firebird::Cursor read_out = db_->Run(kIdsFrom, {{":FROM", 3}});
  ASSERT_TRUE(read_out.Next());
  EXPECT_FALSE(read_out.Next());
  EXPECT_FALSE(read_out.Next()) << "the end stays the end";
  EXPECT_THROW(read_out.Integer(0), std::logic_error) << "no current row";
}

TEST_F(QueueConnectionTest, PlaceholdersTakeTheirValuesByName) {
  // One name twice, given once; the order of the parameters does not matter.
  db_->Run("insert into SKZ (ORG, NAME, SKZID, UNIQUEID) values (:TEXT, :TEXT, :ID, :ID)",
           {{":ID", 7}, {":TEXT", "twice"}});
  firebird::Cursor row = db_->Run("select ORG, NAME, SKZID, UNIQUEID from SKZ", {});
  ASSERT_TRUE(row.Next());
  EXPECT_EQ(row.Text(0), "twice");
  EXPECT_EQ(row.Text(1), "twice");
  EXPECT_EQ(row.Integer(2), 7);
  EXPECT_EQ(row.Integer(3), 7);

  // A placeholder without a value or a value without a placeholder runs nothing.
  EXPECT_THROW(db_->Run(kInsert, {{":ORG", "a"}, {":SKZID", 8}}), std::invalid_argument);
  EXPECT_THROW(db_->Run(kInsert, {{":ORG", "a"}, {":SKZID", 8}, {":IP", "x"}, {":ip", "x"}}),
               std::invalid_argument);
  // Nor does a text longer than any VARCHAR: its length would not fit the message.
  EXPECT_THROW(db_->Run(kInsert, {{":ORG", "a"}, {":SKZID", 8}, {":IP", std::string(70'000, 'x')}}),
               std::invalid_argument);
  db_->CommitIfActive();
  EXPECT_THAT(Ids(0), ElementsAre(7));
}

TEST_F(QueueConnectionTest, FirebirdsOwnErrorTextReachesTheCaller) {
  struct Case {
    const char* sql;
    std::string ip;
    const char* text;
  };
  for (const Case& c : {
           Case{"select NOSUCH from SKZ where IP = :IP", "x", "Column unknown; NOSUCH"},
           Case{"select SKZID from NOSUCH where IP = :IP", "x", "Table unknown; NOSUCH"},
           Case{"select SKZID from SKZ where IP = :IP", std::string(300, '1'),
                "string right truncation"},
       }) {
    try {
      db_->Run(c.sql, {{":IP", c.ip}});
      ADD_FAILURE() << "ran: " << c.sql;
    } catch (const std::exception& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.text)) << c.sql;
    }
    db_->RollbackIfActive();
  }

  const fs::path other = folder_ / "other";
  fs::create_directory(other);
  std::ofstream(other / "DAZARERIZEDAV.FDB") << std::string(8192, 'x');  // a page of no database
  const std::string name = QueueDatabaseName(other.string());
  try {
    QueueConnection not_a_database(name, settings_);
    ADD_FAILURE() << "opened";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), StartsWith("cannot open the queue database " + name + ": "));
    EXPECT_THAT(e.what(), HasSubstr("not a valid database"));
  }
}

// The connection speaks WIN1251 with the WIN1251 columns: every byte that Windows-1251
// defines goes in and comes out as it is, read through the connection and as octets,
// and finds its row again as a value to compare with.
TEST_F(QueueConnectionTest, EveryDefinedWindows1251ByteRoundTripsUnchanged) {
  std::string all;
  for (int c = 0; c < 256; ++c) {
    if (c != 0x98) all += static_cast<char>(c);
  }
  ASSERT_EQ(all.size(), 255u) << "IP holds 255 characters";
  const std::string name = all.substr(0xC0 - 1);  // the letters, А to я
  db_->Run("insert into SKZ (ORG, NAME, SKZID, IP) values (:ORG, :NAME, 1, :IP)",
           {{":ORG", all.substr(0, 80)}, {":NAME", name}, {":IP", all}});
  db_->CommitIfActive();

  firebird::Cursor row = db_->Run("select ORG, NAME, IP from SKZ where IP = :IP", {{":IP", all}});
  ASSERT_TRUE(row.Next());
  EXPECT_EQ(row.Text(0), all.substr(0, 80));
  EXPECT_EQ(row.Text(1), name);
  EXPECT_EQ(row.Text(2), all);
  db_->CommitIfActive();

  const std::vector<testing_support::QueueRow> stored =
      testing_support::ReadQueueRows(settings_, DeviceClass::kSkz);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].org, all.substr(0, 80));
  EXPECT_EQ(stored[0].name, name);
  EXPECT_EQ(stored[0].ip, all);
}

TEST_F(QueueConnectionTest, BlobsAndTimestampsKeepEveryByteAndTick) {
  std::vector<uint8_t> big(100'000);  // several segments
  for (size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<uint8_t>(i * 7 + i / 256);
  struct Case {
    int32_t id;
    std::vector<uint8_t> data;
    firebird::Timestamp time;
  };
  const std::vector<Case> cases = {
      {1, big, {60141, 123'456'789}},
      {2, {}, {0, 1}},
      {3, {0, 255, 0}, {15017, 863'999'999}},
  };
  for (const Case& c : cases) {
    db_->Run("insert into SKZ (SKZID, DATA, DT) values (:ID, :DATA, :DT)",
             {{":ID", c.id}, {":DATA", c.data}, {":DT", c.time}});
  }
  db_->Run("insert into SKZ (SKZID) values (4)", {});
  db_->CommitIfActive();

  firebird::Cursor rows = db_->Run("select SKZID, DATA, DT from SKZ order by SKZID", {});
  for (const Case& c : cases) {
    ASSERT_TRUE(rows.Next());
    EXPECT_EQ(rows.Integer(0), c.id);
    EXPECT_FALSE(rows.IsNull(1)) << c.id;
    EXPECT_EQ(rows.Blob(1), c.data) << c.id;
    EXPECT_EQ(rows.TimestampAt(2), c.time) << c.id;
  }
  ASSERT_TRUE(rows.Next());
  EXPECT_TRUE(rows.IsNull(1));
  EXPECT_TRUE(rows.Blob(1).empty());
  EXPECT_EQ(rows.TimestampAt(2), firebird::Timestamp{}) << "NULL";
  EXPECT_THROW(rows.Text(0), std::runtime_error) << "an integer column";
  EXPECT_FALSE(rows.Next());
}

}  // namespace
}  // namespace tarnwick
