// Rows the queue database writes into an embedded database file, read back with Firebird's
// own isql-fb: what another Firebird client (an administrator, a report) finds there.
// Texts are read through a WIN1251 connection and compared byte for byte; blobs are
// read as OCTETS, which isql prints in hexadecimal.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tarnwick/records/controller_records.h"
#include "tarnwick/records/reason.h"
#include "tarnwick/records/skz_station_record.h"
#include "tarnwick/store/history_record.h"
#include "tarnwick/store/queue_database.h"
#include "tarnwick/uplink/held_message_queue.h"
#include "tests/tarnwick/support/device_fixtures.h"
#include "tests/tarnwick/support/firebird_server.h"
#include "tests/tarnwick/support/recording_memo.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using testing_support::Cp1251;
using testing_support::IsqlRow;
using testing_support::ParseIsqlList;
using testing_support::Pattern;
using testing_support::RecordingMemo;
using testing_support::RunIsql;
using testing_support::StoredForm;

// Runs a QueueDatabase on an embedded file in a fresh temporary folder, writes rows through its
// insert and history calls, then closes it and reads the file with isql-fb so that every column
// can be compared with what was written. The fixture owns the folder, log, message queue and
// database. SetUp creates them in dependency order, and TearDown releases the database before
// deleting the folder. Because IsqlSelect closes the database, a test that writes again must
// reopen it first. kServer1 and kServer2 are the two configured servers that the rows are stored
// against.
const std::string kServer1 = "10.0.0.1";
const std::string kServer2 = "192.168.5.20";

// Writes two uppercase hex digits per byte, matching how isql prints OCTETS, so {0x0A, 0xFF}
// becomes "0AFF". The three-byte buffer holds the two digits and the terminator.
std::string Hex(std::span<const uint8_t> bytes) {
  std::string hex;
  for (const uint8_t b : bytes) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", b);
    hex += digits;
  }
  return hex;
}

// The registration runs during static initialisation, before any test. gtest takes ownership of
// the environment, and the pointer exists only to force that call.
[[maybe_unused]] const ::testing::Environment* const kLockFolder =
    ::testing::AddGlobalTestEnvironment(new testing_support::PrivateLockFolder);

class StoreIsqlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "queue-isql-XXXXXX").string();
    // mkdtemp replaces the XXXXXX inside the buffer itself, which is why the pattern is a mutable
    // string.
    folder_ = mkdtemp(pattern.data());
    settings_.path = folder_.string();
    log_ = std::make_unique<AgentLog>(memo_, folder_ / "TarnwickError.txt", [] { return true; });
    // The database keeps a reference to *log_, so the log is made first. The agent name is set
    // before Open.
    dm_ = std::make_unique<QueueDatabase>(servers_, sender_, *log_);
    dm_->set_agent_name(agent_);
    dm_->Open(settings_);
  }

  void TearDown() override {
    // The database is released before the folder is removed, so its file is closed by then.
    dm_.reset();
    fs::remove_all(folder_);
  }

  bool Insert(DeviceClass device_class, std::vector<uint8_t>& bytes, const std::string& server,
              RowTip tip, int32_t reason) {
    // Only the controller classes take a reason; the SKZ insert has none. The return after the
    // switch covers values outside the enum.
    switch (device_class) {
      case DeviceClass::kSkz:
        return dm_->InsertSkz(StationInfoBlock(bytes), server, tip, false);
      case DeviceClass::kBip:
        return dm_->InsertBip(BipControllerRecord(bytes), server, tip, reason, false);
      case DeviceClass::kGrp:
        return dm_->InsertGrp(GrpControllerRecord(bytes), server, tip, reason, false);
      case DeviceClass::kTiz:
        return dm_->InsertTiz(TizControllerRecord(bytes), server, tip, reason, false);
    }
    return false;
  }

  // Runs `select` with isql-fb on the database file, through a WIN1251 connection. The
  // data module closes first: the embedded engine lets one process at a time at a file.
  std::vector<IsqlRow> IsqlSelect(const std::string& select) {
    dm_->Close();
    const testing_support::IsqlRun run =
        RunIsql({"-ch", "WIN1251", "-user", "SYSDBA", QueueDatabaseName(settings_.path)},
                "SET LIST ON;\n" + select + ";\n");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.errors, "");
    return ParseIsqlList(run.output);
  }

  fs::path folder_;
  QueueDatabaseSettings settings_;
  std::string agent_ = Cp1251("Агент Заречье №1");
  std::vector<std::string> servers_ = {kServer1, kServer2};
  HeldMessageQueue sender_{[](std::function<void()> f) { f(); }};
  RecordingMemo memo_;
  std::unique_ptr<AgentLog> log_;
  std::unique_ptr<QueueDatabase> dm_;
};

TEST_F(StoreIsqlTest, EveryClassesRowsReadBackWithIsqlByteForByte) {
  // Every letter of the code page and the signs around them, in the longest name the
  // controllers carry.
  std::string name = Cp1251("Ёё№«»");
  // Adds the 32 bytes 0xC0, 0xC2, …, 0xFE after the five converted signs. That makes 37 bytes,
  // which are padded with dashes to 63.
  for (int c = 0xC0; c <= 0xFF; c += 2)
    name += static_cast<char>(c);
  name.resize(63, '-');

  struct Stored {
    std::vector<uint8_t> bytes;  // as the queue database left them: ORG and UNIQUEID written in
    int32_t unique_id = 0;
    // Refers to kServer1 or kServer2, which live for the whole program.
    const std::string& ip;
    int32_t reason;
    RowTip tip;
    int32_t sended;
  };
  struct Case {
    DeviceClass device_class;
    int32_t data_version;
  };
  for (const Case& c : {Case{DeviceClass::kSkz, 2}, Case{DeviceClass::kBip, 2},
                        Case{DeviceClass::kGrp, 2}, Case{DeviceClass::kTiz, 0}}) {
    SCOPED_TRACE(DeviceClassName(c.device_class));
    // Adds the class's enum value to 40, giving each class its own id.
    const int32_t id = 40 + static_cast<int32_t>(c.device_class);
    // A single report for the first server, acknowledged; a list row for the second.
    std::array<Stored, 2> stored = {
        Stored{{}, 0, kServer1, kReasonSetDeviceSettings, RowTip::kSingleReport, 1},
        Stored{{}, 0, kServer2, kReasonAddDevice, RowTip::kList, 0}};
    // The previous class's IsqlSelect closed the database.
    if (!dm_->IsOpen()) dm_->Open(settings_);
    for (Stored& s : stored) {
      s.bytes = StoredForm(c.device_class, id, name, s.reason);
      ASSERT_TRUE(Insert(c.device_class, s.bytes, s.ip, s.tip, s.reason));
      // The insert writes UNIQUEID into the bytes, so the id is read back from them.
      s.unique_id = c.device_class == DeviceClass::kSkz
                        ? StationInfoBlock(s.bytes).station().unique_id()
                        : ControllerRecord(ControllerLayoutOf(c.device_class), s.bytes).unique_id();
    }
    // Only the first row is marked, hence the expected SENDED values of 1 and 0.
    dm_->MarkSent(static_cast<uint8_t>(c.device_class), stored[0].unique_id);

    const std::string table = DeviceClassName(c.device_class);
    const std::vector<IsqlRow> rows = IsqlSelect(
        "SELECT ORG, " + table +
        "ID AS ID, UNIQUEID, NAME, DATAVERSION, REASON, SENDED, IP, TIP, " +
        "OCTET_LENGTH(DATA) AS DATA_LENGTH, CAST(DATA AS VARCHAR(4000) CHARACTER SET OCTETS) " +
        "AS DATA_HEX FROM " + table + " ORDER BY UNIQUEID");
    ASSERT_EQ(rows.size(), 2u);
    // Row i is compared with stored[i], so this relies on ORDER BY UNIQUEID returning the first
    // insert first.
    for (size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE(i);
      IsqlRow row = rows[i];
      const Stored& s = stored[i];
      EXPECT_EQ(row["ORG"], agent_);
      EXPECT_EQ(row["ID"], std::to_string(id));
      EXPECT_EQ(row["UNIQUEID"], std::to_string(s.unique_id));
      EXPECT_EQ(row["NAME"], name);
      EXPECT_EQ(row["DATAVERSION"], std::to_string(c.data_version));
      EXPECT_EQ(row["REASON"], std::to_string(s.reason));
      EXPECT_EQ(row["SENDED"], std::to_string(s.sended));
      EXPECT_EQ(row["IP"], s.ip);
      EXPECT_EQ(row["TIP"], std::to_string(static_cast<int>(s.tip)));
      EXPECT_EQ(row["DATA_LENGTH"], std::to_string(s.bytes.size()));
      EXPECT_EQ(row["DATA_HEX"], Hex(s.bytes));
    }
    EXPECT_NE(stored[0].unique_id, stored[1].unique_id);
  }
}

TEST_F(StoreIsqlTest, AHistoryRowReadsBackWithIsqlWithItsDayTime) {
  std::vector<uint8_t> record = Pattern(GrpHistoryRecord::kSize);
  // 13 h 30 min 30 s is 48,630 s, which added to day 45123 gives the DT that isql prints below.
  const DateTime day = 45123.0 + (13 * 3600 + 30 * 60 + 30) / 86400.0;  // 2023-07-16 13:30:30
  // The arguments 6, 3 and 500 come back as UNIQUEID, PART and GRPID.
  dm_->StoreHist(record, 6, 3, 500, day);

  const std::vector<IsqlRow> rows = IsqlSelect(
      "SELECT ORG, GRPID, SENDED, PARTCOUNT, UNIQUEID, PART, DT, OCTET_LENGTH(HIST) AS "
      "HIST_LENGTH, "
      "CAST(HIST AS VARCHAR(23217) CHARACTER SET OCTETS) AS HIST_HEX FROM GRPHIST");
  ASSERT_EQ(rows.size(), 1u);
  IsqlRow row = rows[0];
  EXPECT_EQ(row["ORG"], agent_);
  EXPECT_EQ(row["GRPID"], "500");
  EXPECT_EQ(row["SENDED"], "0");
  EXPECT_EQ(row["PARTCOUNT"], "0");
  EXPECT_EQ(row["UNIQUEID"], "6");
  EXPECT_EQ(row["PART"], "3");
  EXPECT_EQ(row["DT"], "2023-07-16 13:30:30.0000");
  EXPECT_EQ(row["HIST_LENGTH"], std::to_string(GrpHistoryRecord::kSize));
  // StoreHist writes the agent's fields into the caller's buffer, so record already holds what was
  // stored.
  EXPECT_EQ(row["HIST_HEX"], Hex(record)) << "the record with the agent's fields written in";
  EXPECT_EQ(GrpHistoryRecord(record).org(), agent_);
}

}  // namespace
}  // namespace tarnwick
