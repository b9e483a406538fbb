// The processing of the monitor's device reports, against a recording queue store and
// sender: what is stored for which server, in which order, what each server's message
// carries, and every log line.
#include "tarnwick/relay/report_processor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "common/cp1251.h"
#include "common/packed_record.h"
#include "tarnwick/records/controller_records.h"
#include "tarnwick/records/skz_station_record.h"
#include "tests/tarnwick/support/device_fixtures.h"
#include "tests/tarnwick/support/recording_memo.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing_support::Decode;
using testing_support::RecordingMemo;
using testing_support::Sent;

// Two servers, so that per-server order and per-server rows can be told apart.
const std::string kServer1 = "10.0.0.1";
const std::string kServer2 = "192.168.5.20";
const std::string kAgent = "agent-7";
// The storing time the fake store writes into controller records; the expected sent bytes are
// built with the same value.
constexpr DateTime kStoringTime = 45123.5;

// What the store and the sender were asked to do, in one sequence.
using Events = std::vector<std::string>;

// Formats one store call as an event. Row 0 marks a call made while the agent name was blank.
std::string InsertEvent(DeviceClass device_class, int32_t id, const std::string& server,
                        int32_t row) {
  return std::string("insert ") + DeviceClassName(device_class) + " " + std::to_string(id) + " " +
         server + " row " + std::to_string(row);
}

// Formats one queued message by server and kind, for the shared event list.
std::string QueueEvent(const std::string& server, int kind) {
  return "queue " + server + " kind " + std::to_string(kind);
}

// One Insert* call as received, with the bytes taken before the store wrote any field.
struct Insert {
  DeviceClass device_class;
  std::string server;
  RowTip tip;
  int32_t reason;
  bool skip_if_exists;
  std::vector<uint8_t> given;  // the bytes as handed to the store
};

// Numbers rows from its own generator per class and writes ORG, UNIQUEID and the
// storing time as the queue database does; with a blank agent name it stores and
// writes nothing, and with `fail_inserts` the insert fails after the fields were written.
class RecordingStore : public QueueStore {
 public:
  // events is shared with RecordingSender, so inserts and queued messages land in one ordered
  // list.
  explicit RecordingStore(Events& events) : events_(events) {}

  bool InsertSkz(StationInfoBlock block, const std::string& address, RowTip tip,
                 bool skip_if_exists) override {
    // The station view is taken from the block, and the reason comes from the block's header. The
    // controller methods get the reason as an argument instead.
    SkzStationRecord station = block.station();
    return Store(DeviceClass::kSkz, block.bytes(), station.station_id(), address, tip,
                 block.header().reason(), skip_if_exists, [&](int32_t row) {
                   station.set_org(agent_name);
                   station.set_unique_id(row);
                 });
  }
  bool InsertBip(BipControllerRecord record, const std::string& address, RowTip tip, int32_t reason,
                 bool skip_if_exists) override {
    return StoreController(DeviceClass::kBip, record, address, tip, reason, skip_if_exists);
  }
  bool InsertGrp(GrpControllerRecord record, const std::string& address, RowTip tip, int32_t reason,
                 bool skip_if_exists) override {
    return StoreController(DeviceClass::kGrp, record, address, tip, reason, skip_if_exists);
  }
  bool InsertTiz(TizControllerRecord record, const std::string& address, RowTip tip, int32_t reason,
                 bool skip_if_exists) override {
    return StoreController(DeviceClass::kTiz, record, address, tip, reason, skip_if_exists);
  }
  // Resend calls are recorded by class, the only trace a device list leaves besides its inserts.
  void ResendSkz() override { events_.push_back("resend SKZ"); }
  void ResendBip() override { events_.push_back("resend BIP"); }
  void ResendGrp() override { events_.push_back("resend GRP"); }
  void ResendTiz() override { events_.push_back("resend TIZ"); }

  // A blank or all-space name makes every insert return false without writing any field.
  std::string agent_name = kAgent;
  bool fail_inserts = false;
  std::vector<Insert> inserts;

 private:
  bool StoreController(DeviceClass device_class, ControllerRecord record,
                       const std::string& address, RowTip tip, int32_t reason, bool skip) {
    // Controller records also get the storing time, after ORG and UNIQUEID.
    return Store(device_class, record.bytes(), record.device_id(), address, tip, reason, skip,
                 [&](int32_t row) {
                   record.set_org(agent_name);
                   record.set_unique_id(row);
                   record.set_storing_time(kStoringTime);
                 });
  }

  bool Store(DeviceClass device_class, std::span<uint8_t> bytes, int32_t id,
             const std::string& address, RowTip tip, int32_t reason, bool skip,
             const std::function<void(int32_t)>& write_fields) {
    // The bytes are copied before write_fields runs, so `given` shows what the processor handed
    // over, not what the store wrote.
    inserts.push_back({device_class, address, tip, reason, skip, {bytes.begin(), bytes.end()}});
    // A blank name is checked first. No row number is used up and no field is written, so a sent
    // report keeps the monitor's ORG and UNIQUEID.
    if (agent_name.find_first_not_of(' ') == std::string::npos) {
      events_.push_back(InsertEvent(device_class, id, address, 0));
      return false;
    }
    // Each class counts on from its own start, so one class's inserts never move another's
    // numbers. The counter also advances when fail_inserts makes the call return false.
    const int32_t row = next_row_[device_class]++;
    write_fields(row);
    events_.push_back(InsertEvent(device_class, id, address, row));
    // With fail_inserts the fields are already written, so the sent report carries the row even
    // though the call returned false.
    return !fail_inserts;
  }

  Events& events_;
  // Distinct starting rows per class let an expected row show which counter it came from, for
  // example 201 for BIP.
  std::map<DeviceClass, int32_t> next_row_ = {{DeviceClass::kSkz, 101},
                                              {DeviceClass::kBip, 201},
                                              {DeviceClass::kGrp, 301},
                                              {DeviceClass::kTiz, 401}};
};

// Keeps the order of the queued messages among the store's steps.
class RecordingSender : public testing_support::StagingSender {
 public:
  explicit RecordingSender(Events& events) : events_(events) {}

  void Enqueue(OutgoingMessage message) override {
    // The queue event is recorded before the message is passed on, so its place among the store's
    // events is kept. The message itself ends up in StagingSender's messages.
    events_.push_back(QueueEvent(message.server, message.kind));
    StagingSender::Enqueue(std::move(message));
  }

 private:
  Events& events_;
};

// Bytes that differ from position to position, so that a byte moved or lost shows.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed = 0) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<uint8_t>((i + seed) % 251);
  return bytes;
}

struct StationReport {
  int32_t id = 1001;
  std::string name = "СКЗ-1 Заречная";
  int32_t reason = 4;
  uint16_t flags = 0;
  uint16_t value441 = 0;
  uint8_t skip_marker = 0;
  int32_t error_flag = 0;
};

constexpr uint16_t kBit5 = 1 << 5;
constexpr uint16_t kBit15 = 1 << 15;

// A "StationInfo" block with the given fields at their places and a pattern elsewhere.
std::vector<uint8_t> StationInfo(const StationReport& r) {
  // The block is 686 bytes: a 16-byte header with the reason at 8 and the error flag at 12, then
  // the station record at 16. ORG is preset to "monitor-org" and UNIQUEID to 77, so a sent report
  // still carrying them shows the store wrote nothing.
  std::vector<uint8_t> bytes = Pattern(686);
  common::PackedWriter block(bytes);
  block.SetI32(8, r.reason);
  block.SetI32(12, r.error_flag);
  block.SetI32(16 + 0, r.id);
  block.SetShortString(16 + 24, 80, common::Utf8ToCp1251(r.name));
  block.SetShortString(16 + 105, 32, "monitor-org");
  // The flag word at 405 carries dial-error bits 5 and 15. The word at 441 and the marker at 583
  // feed the skip and dial-error rules tested below.
  block.SetU16(16 + 405, r.flags);
  block.SetU16(16 + 441, r.value441);
  block.SetI32(16 + 579, 77);
  block.SetU8(16 + 583, r.skip_marker);
  return bytes;
}

struct ControllerInfoFields {
  int32_t id = 5005;
  std::string name = "КИТП-5";
  int32_t reason = 4;
  uint16_t grp_flags = 0;
  int32_t error_flag = 0;
};

// A controller report: header, then the class's record in a 2048-byte area, with a
// pattern wherever the agent does not look.
std::vector<uint8_t> ControllerInfo(DeviceClass device_class, const ControllerInfoFields& f) {
  const ControllerLayout& layout = ControllerLayoutOf(device_class);
  // The report is 2064 bytes: the 16-byte header and a 2048-byte record area. Name, ORG and
  // UNIQUEID offsets come from the class's layout. Only a GRP record gets the flag word at 1451.
  std::vector<uint8_t> bytes = Pattern(2064, 7);
  common::PackedWriter report(bytes);
  report.SetI32(8, f.reason);
  report.SetI32(12, f.error_flag);
  report.SetI32(16 + 0, f.id);
  report.SetShortString(16 + layout.name_offset, 63, common::Utf8ToCp1251(f.name));
  report.SetShortString(16 + layout.org_offset, 32, "monitor-org");
  report.SetI32(16 + layout.unique_id_offset, 77);
  if (device_class == DeviceClass::kGrp) report.SetU16(16 + 1451, f.grp_flags);
  return bytes;
}

// A device list: the count, then the records.
std::vector<uint8_t> List(const std::vector<std::vector<uint8_t>>& records, size_t extra = 0) {
  // The count is a u32 in the first four bytes. `extra` bytes of 0xAA follow the records; fewer
  // than a record's size leaves a trailing part that is no record.
  std::vector<uint8_t> block(4, 0);
  common::PackedWriter(block).SetU32(0, static_cast<uint32_t>(records.size()));
  for (const auto& record : records)
    block.insert(block.end(), record.begin(), record.end());
  block.resize(block.size() + extra, 0xAA);
  return block;
}

std::vector<uint8_t> ListRecord(DeviceClass device_class, int32_t id) {
  const size_t size = device_class == DeviceClass::kSkz ? SkzStationRecord::kSize
                                                        : ControllerLayoutOf(device_class).size;
  // A record of the class's list size, with the device id in its first four bytes and a pattern
  // seeded by the id.
  std::vector<uint8_t> record = Pattern(size, static_cast<uint8_t>(id));
  common::PackedWriter(record).SetI32(0, id);
  return record;
}

class ReportProcessorTest : public ::testing::Test {
 protected:
  // The folder name takes a random number so that separate runs use separate folders. log_ writes
  // through memo_ and gets an error file in that folder. Members are built in declaration order,
  // so processor_, declared last, finds servers_, the store, the sender, the log and both
  // dial-error lists already built.
  ReportProcessorTest()
      : folder_(fs::temp_directory_path() /
                ("tarnwick_report_processor_" + std::to_string(std::random_device{}()))),
        log_(
            memo_, folder_ / "TarnwickError.txt", [] { return true; }, [] { return std::tm{}; }),
        processor_(servers_, store_, sender_, log_, skz_dial_errors_, grp_dial_errors_) {
    fs::create_directories(folder_);
  }
  ~ReportProcessorTest() override {
    std::error_code ignored;
    // Removal errors are swallowed so a leftover file cannot fail the test in its destructor.
    fs::remove_all(folder_, ignored);
  }

  // The memo's lines without their time stamps, in UTF-8.
  std::vector<std::string> Logged() const {
    std::vector<std::string> lines;
    for (const std::string& line : memo_.lines) {
      // The first 9 characters of each memo line are its time stamp; the rest is converted from
      // CP1251.
      lines.push_back(common::Cp1251ToUtf8(line.substr(9)));
    }
    return lines;
  }

  void Report(DeviceClass device_class, const std::vector<uint8_t>& block) {
    testing_support::ProcessReport(processor_, device_class, block);
  }

  // The events added since the last call.
  Events NewEvents() {
    // Returns only the events after seen_ and moves seen_ to the end, so each step of a sequence
    // is checked on its own.
    Events fresh(events_.begin() + static_cast<ptrdiff_t>(seen_), events_.end());
    seen_ = events_.size();
    return fresh;
  }

  fs::path folder_;
  // The processor is given this vector, so a test that changes it between reports changes where
  // the next report goes.
  std::vector<std::string> servers_ = {kServer1, kServer2};
  Events events_;
  size_t seen_ = 0;
  RecordingStore store_{events_};
  RecordingSender sender_{events_};
  RecordingMemo memo_;
  AgentLog log_;
  DialErrorList skz_dial_errors_;
  DialErrorList grp_dial_errors_;
  ReportProcessor processor_;
};

// The block as the server should get it: ORG and UNIQUEID of that server's row.
std::vector<uint8_t> StationAsStored(std::vector<uint8_t> block, const std::string& org,
                                     int32_t row) {
  // The station view writes ORG and UNIQUEID into the block copy, which is returned with the
  // record changed and the header untouched.
  SkzStationRecord station = StationInfoBlock(block).station();
  station.set_org(org);
  station.set_unique_id(row);
  return block;
}

TEST_F(ReportProcessorTest, StationReportIsStoredThenSentPerServerWithThatServersRow) {
  const std::vector<uint8_t> block = StationInfo({});
  // Each server's row is inserted and its message queued before the next server starts.
  Report(DeviceClass::kSkz, block);

  EXPECT_THAT(
      events_,
      ElementsAre(InsertEvent(DeviceClass::kSkz, 1001, kServer1, 101), QueueEvent(kServer1, 5),
                  InsertEvent(DeviceClass::kSkz, 1001, kServer2, 102), QueueEvent(kServer2, 5)));
  ASSERT_EQ(store_.inserts.size(), 2u);
  for (const Insert& insert : store_.inserts) {
    EXPECT_EQ(insert.tip, RowTip::kSingleReport);
    EXPECT_EQ(insert.reason, 4);
    EXPECT_FALSE(insert.skip_if_exists);
  }
  // The store gets the block exactly as received; only the sent copies carry the store's fields.
  EXPECT_EQ(store_.inserts[0].given, block);

  ASSERT_EQ(sender_.messages.size(), 2u);
  const int32_t rows[] = {101, 102};
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(sender_.messages[i].server, servers_[i]);
    const Sent sent = Decode(sender_.messages[i]);
    EXPECT_EQ(sent.kind, 5);
    EXPECT_EQ(sent.name, "GPRS");
    EXPECT_EQ(sent.reason(), 4);
    // Each server's message carries its own row: 101 for the first server and 102 for the second.
    EXPECT_EQ(sent.report(), StationAsStored(block, kAgent, rows[i])) << servers_[i];
  }

  const std::string change =
      "изменение СКЗ stationName= СКЗ-1 Заречная  причина: REASON_SET_DEVICE_SETTINGS reason 4";
  // The change line is logged once per server.
  EXPECT_THAT(Logged(), ElementsAre(change, change));
}

TEST_F(ReportProcessorTest, StationReportsThatAreNotForwarded) {
  struct Case {
    const char* name;
    StationReport report;
  };
  // Reason 1 is never forwarded, even with a dial-error bit set, and it adds nothing to the
  // dial-error list. A skip marker of 1 stops a report whatever its reason.
  const std::vector<Case> cases = {
      {"get device info", {.reason = 1}},
      {"get device info with a dial error", {.reason = 1, .flags = kBit5}},
      {"skip marker", {.reason = 0, .skip_marker = 1}},
      {"skip marker on an added station", {.reason = 3, .skip_marker = 1}},
  };
  for (const Case& c : cases) {
    Report(DeviceClass::kSkz, StationInfo(c.report));
    EXPECT_THAT(events_, IsEmpty()) << c.name;
    EXPECT_THAT(memo_.lines, IsEmpty()) << c.name;
  }
  EXPECT_EQ(skz_dial_errors_.size(), 0u);

  // Only a marker of exactly 1 stops a report.
  Report(DeviceClass::kSkz, StationInfo({.skip_marker = 2}));
  // The report with marker 2 is stored and sent to both servers, which gives the two messages.
  EXPECT_EQ(sender_.messages.size(), 2u);
}

TEST_F(ReportProcessorTest, StationReportWithTheErrorFlagIsOnlyLogged) {
  // The error flag wins over any reason: one fixed line is logged, and nothing is stored or sent.
  for (int32_t reason : {4, 1}) {
    memo_.lines.clear();
    Report(DeviceClass::kSkz, StationInfo({.reason = reason, .error_flag = -1}));
    EXPECT_THAT(Logged(), ElementsAre("Ошибочное сообщение с информацией о станции СКЗ"));
  }
  EXPECT_THAT(events_, IsEmpty());
}

struct ControllerCase {
  DeviceClass device_class;
  int kind;
  int32_t first_row;       // the store's next row number for the class
  std::string processing;  // with the reason REASON_SET_DEVICE_SETTINGS
  std::string failed;
  // The change line for ORG "agent-7" and the given row.
  std::function<std::string(int32_t)> change;
};

// gtest prints a parameter through this, so failures name the device class instead of dumping the
// struct's bytes.
void PrintTo(const ControllerCase& c, std::ostream* os) {
  *os << DeviceClassName(c.device_class);
}

class ControllerReportTest : public ReportProcessorTest,
                             public ::testing::WithParamInterface<ControllerCase> {};

TEST_P(ControllerReportTest, IsStoredThenSentPerServerWithThatServersRow) {
  const ControllerCase& c = GetParam();
  const std::vector<uint8_t> block = ControllerInfo(c.device_class, {});
  Report(c.device_class, block);

  ASSERT_EQ(store_.inserts.size(), 2u);
  const ControllerLayout& layout = ControllerLayoutOf(c.device_class);
  const int32_t rows[2] = {c.first_row, c.first_row + 1};
  for (size_t i = 0; i < 2; ++i) {
    const Insert& insert = store_.inserts[i];
    EXPECT_EQ(insert.tip, RowTip::kSingleReport);
    EXPECT_EQ(insert.reason, 4);
    EXPECT_FALSE(insert.skip_if_exists);
    // The store gets only the record: the layout's size in bytes, taken after the 16-byte header.
    EXPECT_EQ(insert.given.size(), layout.size);
  }
  EXPECT_EQ(store_.inserts[0].given,
            std::vector<uint8_t>(block.begin() + 16, block.begin() + 16 + layout.size));

  EXPECT_THAT(events_, ElementsAre(InsertEvent(c.device_class, 5005, kServer1, rows[0]),
                                   QueueEvent(kServer1, c.kind),
                                   InsertEvent(c.device_class, 5005, kServer2, rows[1]),
                                   QueueEvent(kServer2, c.kind)));

  ASSERT_EQ(sender_.messages.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const Sent sent = Decode(sender_.messages[i]);
    EXPECT_EQ(sent.kind, c.kind);
    EXPECT_EQ(sent.name, "GPRS");
    EXPECT_EQ(sent.reason(), 4);
    std::vector<uint8_t> expected = block;
    // The sent report is the whole block, header included, with ORG, UNIQUEID and storing time set
    // for that server's row.
    ControllerRecord record = ControllerReport(expected).record(layout);
    record.set_org(kAgent);
    record.set_unique_id(rows[i]);
    record.set_storing_time(kStoringTime);
    EXPECT_EQ(sent.report(), expected) << servers_[i];
  }

  // The processing line comes once before the per-server loop, then one change line per server
  // with that server's row.
  EXPECT_THAT(Logged(), ElementsAre(c.processing, c.change(rows[0]), c.change(rows[1])));
}

TEST_P(ControllerReportTest, WithTheErrorFlagOnlyLogs) {
  const ControllerCase& c = GetParam();
  // An error flag of 1 still logs the processing line, then the failure line, and stores nothing.
  Report(c.device_class, ControllerInfo(c.device_class, {.reason = 4, .error_flag = 1}));
  EXPECT_THAT(Logged(), ElementsAre(c.processing, c.failed));
  EXPECT_THAT(events_, IsEmpty());
}

TEST_P(ControllerReportTest, ProcessingLineNamesAnyReason) {
  const ControllerCase& c = GetParam();
  // With no servers only the processing line is logged, so each report yields exactly one line,
  // whatever its reason.
  servers_.clear();
  for (int32_t reason : {0, 1, 9, -3}) {
    Report(c.device_class, ControllerInfo(c.device_class, {.reason = reason}));
  }
  std::vector<std::string> names;
  for (const std::string& line : Logged())
    names.push_back(line.substr(line.find("(Reason: ")));
  // Reasons outside the known ones are shown as UNKNOWN with their number, negatives included.
  EXPECT_THAT(names, ElementsAre("(Reason: REASON_DEVICE_STATE_CHANGED)",
                                 "(Reason: REASON_GET_DEVICE_INFO)", "(Reason: UNKNOWN (9))",
                                 "(Reason: UNKNOWN (-3))"));
  EXPECT_THAT(events_, IsEmpty());
}

const std::string kGrpProcessing =
    "Обрабатываем сообщение с информацией о контроллере КИТП (Reason: REASON_SET_DEVICE_SETTINGS)";
const std::string kGrpFailed = "При добавлении устройства КИТП произошла ошибка";

// Each class is paired with its message kind (GRP 6, BIP 7, TIZ 8), its first row and its own log
// wording; the spacing in the change lines is kept exactly as logged.
INSTANTIATE_TEST_SUITE_P(
    Classes, ControllerReportTest,
    ::testing::Values(
        ControllerCase{DeviceClass::kGrp, 6, 301, kGrpProcessing, kGrpFailed,
                       [](int32_t row) {
                         return "изменение ГРП   name=КИТП-5 agent-7  UNICID=" +
                                std::to_string(row);
                       }},
        ControllerCase{DeviceClass::kBip, 7, 201,
                       "Обрабатываем сообщение с информацией о контроллере БИП (Reason: "
                       "REASON_SET_DEVICE_SETTINGS)",
                       "При добавлении устройства БИП произошла ошибка",
                       [](int32_t row) {
                         return "изменение BIP КИТП-5 ORG=agent-7 UNICID=" + std::to_string(row);
                       }},
        ControllerCase{DeviceClass::kTiz, 8, 401,
                       "Обрабатываем сообщение с информацией о контроллере ТИЗ (Reason: "
                       "REASON_SET_DEVICE_SETTINGS)",
                       "При добавлении устройства ТИЗ произошла ошибка",
                       [](int32_t row) {
                         return "изменение ТИЗ КИТП-5 ORG=agent-7 UNICID=" + std::to_string(row);
                       }}),
    [](const ::testing::TestParamInfo<ControllerCase>& info) {
      // Names each instance after its class, so a failure shows which class broke.
      return std::string(DeviceClassName(info.param.device_class));
    });

// One step of a dial-error sequence: a report and the events it must cause.
struct Step {
  const char* name;
  std::vector<uint8_t> block;
  Events expected;
};

TEST_F(ReportProcessorTest, SkzDialErrorIsStoredAndSentOnceUntilAReportWithoutItReArmsIt) {
  // Reason 0 with flag bit 5 is a dial error. 0x0003 sets neither bit 5 nor bit 15, so that report
  // carries no dial error and re-arms the station.
  const auto dial_error = StationInfo({.reason = 0, .flags = kBit5});
  const auto clear = StationInfo({.reason = 0, .flags = 0x0003});
  const auto both = [](int32_t row) {
    return Events{InsertEvent(DeviceClass::kSkz, 1001, kServer1, row), QueueEvent(kServer1, 5),
                  InsertEvent(DeviceClass::kSkz, 1001, kServer2, row + 1), QueueEvent(kServer2, 5)};
  };
  // The lists change inside the per-server loop: a new dial error reaches the first
  // server only, the second finds it already reported.
  const auto first_only = [](int32_t row) {
    return Events{InsertEvent(DeviceClass::kSkz, 1001, kServer1, row), QueueEvent(kServer1, 5)};
  };
  // Rows traced step by step: the first dial error takes 101 for the first server only, and
  // repeats send nothing. The report without it takes 102 and 103, and the next dial error takes
  // 104. The 441 value turning nonzero counts as new (105); staying nonzero does not. Bit 15 in
  // place of bit 5 sends again (106). Reason 4 skips dial-error handling and takes 107 and 108,
  // and another station gets its own entry at 109.
  const std::vector<Step> steps = {
      {"new dial error", dial_error, first_only(101)},
      {"same again", dial_error, {}},
      {"and again", dial_error, {}},
      {"state without it", clear, both(102)},
      {"dial error again", dial_error, first_only(104)},
      {"offset 441 changes", StationInfo({.reason = 0, .flags = kBit5, .value441 = 0x0100}),
       first_only(105)},
      {"same with offset 441 set", StationInfo({.reason = 0, .flags = kBit5, .value441 = 1}), {}},
      {"bit 15 instead of bit 5", StationInfo({.reason = 0, .flags = kBit15, .value441 = 1}),
       first_only(106)},
      {"other reason: no dial-error handling", StationInfo({.reason = 4, .flags = kBit15}),
       both(107)},
      {"another station",
       StationInfo({.id = 1002, .reason = 0, .flags = kBit5}),
       {InsertEvent(DeviceClass::kSkz, 1002, kServer1, 109), QueueEvent(kServer1, 5)}},
  };
  for (const Step& step : steps) {
    Report(DeviceClass::kSkz, step.block);
    EXPECT_EQ(NewEvents(), step.expected) << step.name;
  }
  // Two entries remain, one per station, and 1001's entry records the 441 value as nonzero.
  ASSERT_EQ(skz_dial_errors_.size(), 2u);
  EXPECT_EQ(skz_dial_errors_.entries()[0].id, 1001);
  EXPECT_TRUE(skz_dial_errors_.entries()[0].offset441_nonzero);
  EXPECT_EQ(skz_dial_errors_.entries()[1].id, 1002);
}

TEST_F(ReportProcessorTest, SkzDialErrorIsLoggedForEveryServer) {
  // Both lines are logged for each server, although only the first server's row is stored and
  // sent.
  Report(DeviceClass::kSkz, StationInfo({.name = "S", .reason = 0, .flags = kBit5}));
  const std::string change =
      "изменение СКЗ stationName= S  причина: REASON_DEVICE_STATE_CHANGED reason 0";
  EXPECT_THAT(Logged(), ElementsAre(change, "ошибка дозвона   ", change, "ошибка дозвона   "));
}

TEST_F(ReportProcessorTest, GrpDialErrorIsStoredAndSentOnceUntilAReportWithoutItReArmsIt) {
  // For GRP the dial bits sit in the flag word at 1451. 0x0F00 sets neither bit 5 nor bit 15.
  const auto dial_error = ControllerInfo(DeviceClass::kGrp, {.reason = 0, .grp_flags = kBit15});
  const auto clear = ControllerInfo(DeviceClass::kGrp, {.reason = 0, .grp_flags = 0x0F00});
  const auto first_only = [](int32_t row) {
    return Events{InsertEvent(DeviceClass::kGrp, 5005, kServer1, row), QueueEvent(kServer1, 6)};
  };
  // Bit 5 also counts as a GRP dial error, so it sends nothing while the device is still listed.
  // The report without it sends to both servers (302, 303) and re-arms. Reason 3 is outside
  // dial-error handling and sends to both servers, which leaves one GRP entry in all.
  const std::vector<Step> steps = {
      {"new dial error", dial_error, first_only(301)},
      {"same again", dial_error, {}},
      {"other dial bit, still on the list",
       ControllerInfo(DeviceClass::kGrp, {.reason = 0, .grp_flags = kBit5}),
       {}},
      {"state without it",
       clear,
       {InsertEvent(DeviceClass::kGrp, 5005, kServer1, 302), QueueEvent(kServer1, 6),
        InsertEvent(DeviceClass::kGrp, 5005, kServer2, 303), QueueEvent(kServer2, 6)}},
      {"dial error again", dial_error, first_only(304)},
      {"other reason: no dial-error handling",
       ControllerInfo(DeviceClass::kGrp, {.reason = 3, .grp_flags = kBit5}),
       {InsertEvent(DeviceClass::kGrp, 5005, kServer1, 305), QueueEvent(kServer1, 6),
        InsertEvent(DeviceClass::kGrp, 5005, kServer2, 306), QueueEvent(kServer2, 6)}},
  };
  for (const Step& step : steps) {
    Report(DeviceClass::kGrp, step.block);
    EXPECT_EQ(NewEvents(), step.expected) << step.name;
  }
  EXPECT_EQ(grp_dial_errors_.size(), 1u);
}

TEST_F(ReportProcessorTest, GrpDialErrorLines) {
  // For the first server the dial-error line comes before its change line with row 301. The second
  // server gets only the dial-error line, since only the first server's row is stored.
  Report(DeviceClass::kGrp, ControllerInfo(DeviceClass::kGrp, {.reason = 0, .grp_flags = kBit5}));
  EXPECT_THAT(
      Logged(),
      ElementsAre("Обрабатываем сообщение с информацией о контроллере КИТП (Reason: "
                  "REASON_DEVICE_STATE_CHANGED)",
                  "ошибка дозвона   name=КИТП-5", "изменение ГРП   name=КИТП-5 agent-7  UNICID=301",
                  "ошибка дозвона   name=КИТП-5"));
}

TEST_F(ReportProcessorTest, BipAndTizStateReportsHaveNoDialErrorHandling) {
  // Bits 5 and 15 of the GRP flag word's place mean nothing in these records.
  for (DeviceClass device_class : {DeviceClass::kBip, DeviceClass::kTiz}) {
    std::vector<uint8_t> block = ControllerInfo(device_class, {.reason = 0});
    for (int i = 0; i < 2; ++i)
      Report(device_class, block);
  }
  // Each report goes to both servers: 2 classes × 2 reports × 2 servers gives 8 messages, and the
  // GRP list gains nothing.
  EXPECT_EQ(sender_.messages.size(), 8u);
  EXPECT_EQ(grp_dial_errors_.size(), 0u);
}

struct ListCase {
  DeviceClass device_class;
  std::string resend;
  int32_t first_row;  // the store's next row number for the class
};

void PrintTo(const ListCase& c, std::ostream* os) {
  *os << DeviceClassName(c.device_class);
}

class DeviceListTest : public ReportProcessorTest,
                       public ::testing::WithParamInterface<ListCase> {};

TEST_P(DeviceListTest, StoresEveryRecordForEveryServerThenResendsTheClass) {
  const ListCase& c = GetParam();
  const DeviceClass k = c.device_class;
  // Ids 11 and 12 also seed the patterns, so the two records differ throughout.
  const std::vector<uint8_t> first = ListRecord(k, 11);
  const std::vector<uint8_t> second = ListRecord(k, 12);
  // Bytes beyond the last whole record are not a record.
  testing_support::ProcessList(processor_, k, List({first, second}, first.size() - 1));

  const int32_t row = c.first_row;
  // Inserts go record by record, each to every server in turn, with one row counter across them
  // all. The class's resend follows once, and nothing is queued directly or logged.
  EXPECT_THAT(events_,
              ElementsAre(InsertEvent(k, 11, kServer1, row), InsertEvent(k, 11, kServer2, row + 1),
                          InsertEvent(k, 12, kServer1, row + 2),
                          InsertEvent(k, 12, kServer2, row + 3), c.resend));
  EXPECT_THAT(sender_.messages, IsEmpty());
  EXPECT_THAT(memo_.lines, IsEmpty());

  ASSERT_EQ(store_.inserts.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    const Insert& insert = store_.inserts[i];
    EXPECT_EQ(insert.server, servers_[i % 2]);
    EXPECT_EQ(insert.tip, RowTip::kList);
    // List inserts use RowTip::kList, reason 3 and skip_if_exists, unlike single reports.
    EXPECT_EQ(insert.reason, 3);
    EXPECT_TRUE(insert.skip_if_exists);
  }
  // What the first server's insert is given is the record as the monitor sent it; a
  // station goes behind a header that is zero but for the reason REASON_ADD_DEVICE.
  for (const auto& [insert, record] :
       {std::pair(store_.inserts[0], first), std::pair(store_.inserts[2], second)}) {
    std::vector<uint8_t> expected;
    // A station record is given behind a 16-byte header that is zero except for the reason 3 at
    // byte 8; controller records are given as they are.
    if (k == DeviceClass::kSkz) {
      expected.assign(16, 0);
      expected[8] = 3;
    }
    expected.insert(expected.end(), record.begin(), record.end());
    EXPECT_EQ(insert.given, expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Classes, DeviceListTest,
                         ::testing::Values(ListCase{DeviceClass::kSkz, "resend SKZ", 101},
                                           ListCase{DeviceClass::kGrp, "resend GRP", 301},
                                           ListCase{DeviceClass::kBip, "resend BIP", 201},
                                           ListCase{DeviceClass::kTiz, "resend TIZ", 401}),
                         [](const ::testing::TestParamInfo<ListCase>& info) {
                           return DeviceClassName(info.param.device_class);
                         });

TEST_F(ReportProcessorTest, EmptyListDoesNothing) {
  // An empty list stores nothing and, unlike a list with records, does not call the resend either.
  testing_support::ProcessList(processor_, DeviceClass::kGrp, List({}));
  EXPECT_THAT(events_, IsEmpty());
}

TEST_F(ReportProcessorTest, WithoutServersOnlyTheLinesBeforeTheLoopAreLogged) {
  // With no servers the SKZ report logs nothing and neither dial-error list gains an entry. GRP
  // and TIZ still log their processing line, which comes before the per-server loop.
  servers_.clear();
  Report(DeviceClass::kSkz, StationInfo({.reason = 0, .flags = kBit5}));
  Report(DeviceClass::kGrp, ControllerInfo(DeviceClass::kGrp, {.reason = 0, .grp_flags = kBit5}));
  Report(DeviceClass::kTiz, ControllerInfo(DeviceClass::kTiz, {}));
  testing_support::ProcessList(processor_, DeviceClass::kBip,
                               List({ListRecord(DeviceClass::kBip, 1)}));

  EXPECT_THAT(Logged(),
              ElementsAre("Обрабатываем сообщение с информацией о контроллере КИТП (Reason: "
                          "REASON_DEVICE_STATE_CHANGED)",
                          "Обрабатываем сообщение с информацией о контроллере ТИЗ (Reason: "
                          "REASON_SET_DEVICE_SETTINGS)"));
  // The list's resend still runs; with no servers it finds nothing to send.
  EXPECT_THAT(events_, ElementsAre("resend BIP"));
  EXPECT_EQ(skz_dial_errors_.size(), 0u);
  EXPECT_EQ(grp_dial_errors_.size(), 0u);
}

TEST_F(ReportProcessorTest, ServerListIsReadAtEveryReport) {
  // The second report sees the server added after the first. The BIP counter runs on from 201 to
  // 203 across both reports.
  servers_ = {kServer2};
  Report(DeviceClass::kBip, ControllerInfo(DeviceClass::kBip, {}));
  servers_.push_back(kServer1);
  Report(DeviceClass::kBip, ControllerInfo(DeviceClass::kBip, {}));
  EXPECT_THAT(
      events_,
      ElementsAre(InsertEvent(DeviceClass::kBip, 5005, kServer2, 201), QueueEvent(kServer2, 7),
                  InsertEvent(DeviceClass::kBip, 5005, kServer2, 202), QueueEvent(kServer2, 7),
                  InsertEvent(DeviceClass::kBip, 5005, kServer1, 203), QueueEvent(kServer1, 7)));
}

// Single reports go out whether or not their row could be stored, with ORG and UNIQUEID
// in whatever state the store left them.
TEST_F(ReportProcessorTest, ReportsAreSentEvenWhenNothingWasStored) {
  struct Case {
    const char* name;
    std::string agent_name;
    bool fail_inserts;
    std::string org;  // as the servers get it
    int32_t rows[2];  // UNIQUEID as each server gets it
  };
  // Each case builds its own store, so rows restart at 101 and 301. A blank or all-space name
  // leaves the monitor's ORG and UNIQUEID 77. Failed inserts still carry the agent name and rows:
  // 101 and 102 for the station, 301 and 302 for GRP.
  const std::vector<Case> cases = {
      {"blank agent name", "", false, "monitor-org", {77, 77}},
      {"agent name of blanks", "   ", false, "monitor-org", {77, 77}},
      {"failed inserts", kAgent, true, kAgent, {101, 102}},
  };
  for (const Case& c : cases) {
    RecordingStore store(events_);
    store.agent_name = c.agent_name;
    store.fail_inserts = c.fail_inserts;
    RecordingSender sender(events_);
    ReportProcessor processor(servers_, store, sender, log_, skz_dial_errors_, grp_dial_errors_);

    testing_support::ProcessReport(processor, DeviceClass::kSkz, StationInfo({}));
    testing_support::ProcessReport(processor, DeviceClass::kGrp,
                                   ControllerInfo(DeviceClass::kGrp, {}));
    ASSERT_EQ(sender.messages.size(), 4u) << c.name;
    for (size_t i = 0; i < 2; ++i) {
      std::vector<uint8_t> station = Decode(sender.messages[i]).report();
      const SkzStationRecord sent_station = StationInfoBlock(station).station();
      EXPECT_EQ(sent_station.org(), c.org) << c.name;
      EXPECT_EQ(sent_station.unique_id(), c.rows[i]) << c.name;

      std::vector<uint8_t> controller = Decode(sender.messages[2 + i]).report();
      const GrpControllerRecord sent_record = ControllerReport(controller).grp_record();
      EXPECT_EQ(sent_record.org(), c.org) << c.name;
      // GRP rows are the station rows plus 200 because their counter starts at 301 instead of 101,
      // while 77 stays 77.
      EXPECT_EQ(sent_record.unique_id(), c.rows[i] == 77 ? 77 : c.rows[i] + 200) << c.name;
    }
  }
}

TEST_F(ReportProcessorTest, HistoryNoticeGoesToTheImportOncePluggedIn) {
  const std::vector<uint8_t> notice = Pattern(36);
  // Without an import the notice is dropped, and neither the store nor the sender sees it.
  processor_.GrpHistoryReceived(notice);  // nothing plugged in yet: nothing happens

  std::vector<uint8_t> received;
  processor_.set_history_import(
      [&](std::span<const uint8_t> block) { received.assign(block.begin(), block.end()); });
  // Once set, the import gets the notice's bytes unchanged, and neither the store nor the sender
  // is called.
  processor_.GrpHistoryReceived(notice);
  EXPECT_EQ(received, notice);
  EXPECT_THAT(events_, IsEmpty());
}

}  // namespace
}  // namespace tarnwick
