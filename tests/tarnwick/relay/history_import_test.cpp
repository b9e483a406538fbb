// The GRP daily history import and its resend, over a recording history store and
// sender, with history files in a folder of the test's own: what is stored in which
// order, what each server's message carries, the names and files refused, and every
// log line.
#include "tarnwick/relay/history_import.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "common/cp1251.h"
#include "tarnwick/records/device_time.h"
#include "tarnwick/records/grp_history_record.h"
#include "tests/tarnwick/support/device_fixtures.h"
#include "tests/tarnwick/support/history_fixtures.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing_support::Cp1251;
using testing_support::Decode;
using testing_support::DeviceSeconds;
using testing_support::HistoryChannelSettings;
using testing_support::HistoryFileBuilder;
using testing_support::HistoryNotice;
using testing_support::Sent;

const std::string kServer1 = "10.0.0.1";
const std::string kServer2 = "192.168.5.20";
const std::string kAgent = "agent-7";

// One StoreHist call as the store saw it; record holds the bytes after the store has written its
// fields into them.
struct Stored {
  std::vector<uint8_t> record;  // as written
  int32_t unique_id;
  int32_t part;
  int32_t controller_id;
  DateTime day_time;
};

// Writes the record's fields as the queue database does and keeps what it was given.
class RecordingHistoryStore : public HistoryStore {
 public:
  // Records each controller asked about and always answers next_hist_id, so a test can check that
  // one row number is shared by a whole file.
  int32_t NextHistId(int32_t controller_id) override {
    next_hist_id_calls.push_back(controller_id);
    return next_hist_id;
  }
  // Throws before touching the bytes once fail_at rows are stored, so earlier rows stay; otherwise
  // it writes agent, controller, channel, row number and day into the caller's span in place,
  // which is why the queued messages carry these fields too.
  void StoreHist(std::span<uint8_t> bytes, int32_t unique_id, int32_t part, int32_t controller_id,
                 DateTime day_time) override {
    if (stored.size() == fail_at) throw std::runtime_error("the database is gone");
    GrpHistoryRecord record(bytes);
    record.set_org(kAgent);
    record.set_controller_id(controller_id);
    record.set_part(part);
    record.set_unique_id(unique_id);
    record.set_day_time(day_time);
    stored.push_back({{bytes.begin(), bytes.end()}, unique_id, part, controller_id, day_time});
  }
  std::vector<std::vector<uint8_t>> UnsentHistory() override { return unsent; }

  int32_t next_hist_id = 0;
  // SIZE_MAX is never reached, so by default no call throws.
  size_t fail_at = SIZE_MAX;
  std::vector<int32_t> next_hist_id_calls;
  std::vector<Stored> stored;
  std::vector<std::vector<uint8_t>> unsent;
};


// "log TEXT" and "error TEXT", in order, texts as logged (Windows-1251).
class RecordingLog : public LogSink {
 public:
  // Both kinds go into one list with their mark, so the tests see errors and ordinary lines in
  // their relative order.
  void Log(std::string_view text) override { lines.push_back("log " + std::string(text)); }
  void LogError(std::string_view text) override { lines.push_back("error " + std::string(text)); }
  std::vector<std::string> lines;
};

// The record a kind-52 message carries.
std::vector<uint8_t> RecordOf(const Sent& sent) {
  EXPECT_EQ(sent.kind, 52);
  EXPECT_EQ(sent.name, "GPRS");
  std::vector<uint8_t> body = sent.body;
  body.resize(GrpHistoryRecord::kSize);
  return body;
}

class HistoryImportTest : public ::testing::Test {
 protected:
  // mkdtemp fills in the XXXXXX and creates the folder, so parallel tests never share one; import_
  // is built only after its history folder exists.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "history-import-XXXXXX").string();
    home_ = mkdtemp(pattern.data());
    folder_ = home_ / kHistoryFolderName;
    fs::create_directories(folder_);
    // Later changes to servers_ in a test are expected to reach the import, as the one-server and
    // no-server tests show.
    import_.emplace(servers_, store_, sender_, log_, folder_);
  }
  void TearDown() override { fs::remove_all(home_); }

  void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  void WriteHistory(const std::string& name, const std::vector<uint8_t>& bytes) {
    // Names are given in Windows-1251 and turned into UTF-8 only for the path on disk.
    WriteFile(folder_ / common::Cp1251ToUtf8(name), bytes);
  }

  void Import(int32_t controller_id, const std::string& name) {
    const std::vector<uint8_t> block = HistoryNotice(controller_id, name);
    import_->Import(block);
  }

  std::vector<Sent> SentMessages() const {
    std::vector<Sent> sent;
    for (const OutgoingMessage& m : sender_.messages)
      sent.push_back(Decode(m));
    return sent;
  }

  // The errors logged, without their "error " mark.
  std::vector<std::string> Errors() const {
    std::vector<std::string> errors;
    for (const std::string& line : log_.lines) {
      // 6 is the length of "error ".
      if (line.starts_with("error ")) errors.push_back(line.substr(6));
    }
    return errors;
  }

  // Three enabled channels (1, 5 and 12) and a disabled one between them.
  static HistoryFileBuilder ThreeChannels(int32_t controller_id) {
    // Sample k of channel c is 1000 * c + k, so channel 5 starts at 5000 and channel 12 at 12000,
    // and each record shows its channel in its data.
    HistoryFileBuilder builder(controller_id, DeviceSeconds(2024, 3, 5, 0, 0, 0));
    builder.Channel({.channel = 1, .low = 0, .high = 10, .signal_type = 0, .name = "P1"})
        .Channel({.channel = 5, .low = 0, .high = 5, .signal_type = 1, .name = "T5"})
        .DisabledChannel({.channel = 7, .name = "off"})
        .Channel({.channel = 12, .low = 1, .high = 2, .signal_type = 2, .name = "U12"});
    for (int channel : {1, 5, 7, 12}) {
      builder.Samples(channel, [channel](size_t k) { return 1000 * channel + k; });
    }
    return builder;
  }

  void ExpectNothingStored() {
    EXPECT_THAT(store_.stored, IsEmpty());
    EXPECT_THAT(sender_.messages, IsEmpty());
  }

  fs::path home_;
  fs::path folder_;
  std::vector<std::string> servers_ = {kServer1, kServer2};
  RecordingHistoryStore store_;
  testing_support::StagingSender sender_;
  RecordingLog log_;
  std::optional<HistoryImport> import_;
};

TEST_F(HistoryImportTest, TwoServersAndThreeChannelsGiveSixMessagesOfOneRowNumber) {
  // 41 is the row number for every row of this file; NextHistId is asked once, for controller 9001
  // from inside the file, not the notice's 5.
  store_.next_hist_id = 41;
  WriteHistory("grp_2024-03-05_12-00.bin", ThreeChannels(9001).bytes());
  Import(5, "grp_2024-03-05_12-00.bin");  // the block's identifier only goes to the log

  EXPECT_THAT(store_.next_hist_id_calls, ElementsAre(9001)) << "once for the file";
  const DateTime day = EncodeDateTime({2024, 3, 5, 0, 0, 0}).value();
  ASSERT_EQ(store_.stored.size(), 6u);
  const std::vector<Sent> sent = SentMessages();
  ASSERT_EQ(sent.size(), 6u);
  // Rows are stored server by server, each server taking the enabled channels in file order; the
  // disabled channel 7 gives nothing.
  const std::vector<std::pair<std::string, int>> order = {
      {kServer1, 1}, {kServer1, 5}, {kServer1, 12}, {kServer2, 1}, {kServer2, 5}, {kServer2, 12}};
  for (size_t i = 0; i < order.size(); ++i) {
    const auto& [server, channel] = order[i];
    SCOPED_TRACE(server + " channel " + std::to_string(channel));
    const Stored& stored = store_.stored[i];
    EXPECT_EQ(stored.unique_id, 41);
    EXPECT_EQ(stored.part, channel);
    EXPECT_EQ(stored.controller_id, 9001);
    EXPECT_EQ(stored.day_time, day);
    EXPECT_EQ(sent[i].server, server);
    // The message carries the record as stored, with the fields storing wrote.
    EXPECT_EQ(RecordOf(sent[i]), stored.record);
    const GrpHistoryRecord record(store_.stored[i].record);
    EXPECT_EQ(record.raw_sample(0), 1000 * channel);
    EXPECT_EQ(record.raw_sample(2879), 1000 * channel + 2879);
    // The mark, a HistoryRowMark, repeats the stored row's key: agent, controller, channel and row
    // number.
    const HistoryRowMark* mark = std::get_if<HistoryRowMark>(&sender_.messages[i].mark);
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(mark->org, kAgent);
    EXPECT_EQ(mark->controller_id, 9001);
    EXPECT_EQ(mark->part, channel);
    EXPECT_EQ(mark->unique_id, 41);
  }
  EXPECT_EQ(GrpHistoryRecord(store_.stored[1].record).channel_name(), "T5");
  // Channel 5 spans 0 to 5 and its first raw sample is 5000, so its value is 0 + 5 * 5000 / 20000
  // = 1.25.
  EXPECT_FLOAT_EQ(GrpHistoryRecord(store_.stored[1].record).value(0), 5 * 5000 / 20000.0f);
}

TEST_F(HistoryImportTest, LogsEachStepWithTheTextsOfTheSystem) {
  // A Cyrillic file name in Windows-1251 checks both the path conversion and the log texts.
  const std::string name = Cp1251("суточная_12-00");
  HistoryFileBuilder builder(9001, DeviceSeconds(2024, 3, 5, 0, 0, 0));
  // Channels given only their number; the other fields keep the builder's defaults.
  builder.Channel({.channel = 2}).Channel({.channel = 11});
  WriteHistory(name, builder.bytes());
  servers_ = {kServer1};
  // With one server and two enabled channels the log shows the notice, the file, its full path,
  // the byte count and one HistoryToBD line per channel.
  Import(-3, name);
  // The path is logged in Windows-1251 as well, converted back from the UTF-8 path on disk.
  const std::string path = Cp1251((folder_ / common::Cp1251ToUtf8(name)).string());
  EXPECT_THAT(
      log_.lines,
      ElementsAre(
          "log " + Cp1251("Обрабатываем сообщение о получении истории суточных измерений"),
          "log " + Cp1251("Загружаем историю суточных измерений контроллера -3 из файла ") + name,
          "log " + path, "log " + Cp1251("прочитано 69704"),
          "log HistoryToBD Channel=2   deviceID=9001",
          "log HistoryToBD Channel=11   deviceID=9001"));
  EXPECT_EQ(store_.stored.size(), 2u) << "the Cyrillic name found its file";
}

TEST_F(HistoryImportTest, OnlyAnEndOfDayFileTurnsAMissingReadingIntoTheTruncatedLowValue) {
  HistoryFileBuilder builder(9001, DeviceSeconds(2024, 3, 5, 0, 0, 0));
  // Low 7.9 and high 20 give a span of 12.1; samples from index 2000 on read 65535, the reading
  // these cases treat as missing.
  builder.Channel({.channel = 4, .low = 7.9f, .high = 20, .signal_type = 1})
      .Samples(4, [](size_t k) { return k < 2000 ? 12000 : 65535; });
  servers_ = {kServer1};
  struct Case {
    std::string name;
    int32_t missing_raw;
  };
  // For the name ending at 23-59, 65535 becomes 7, the low value 7.9 cut to an integer, so
  // value(2879) is 7.9 + 12.1 * 7 / 20000; the other name keeps 65535, giving about 47.55.
  for (const Case& c :
       {Case{"grp_2024-03-05_23-59.bin", 7}, Case{"grp_2024-03-05_12-00.bin", 65535}}) {
    SCOPED_TRACE(c.name);
    // Cleared per case so the single-row check sees only this import; sent messages pile up, as
    // nothing here reads them.
    store_.stored.clear();
    WriteHistory(c.name, builder.bytes());
    Import(1, c.name);
    ASSERT_EQ(store_.stored.size(), 1u);
    const GrpHistoryRecord record(store_.stored[0].record);
    EXPECT_EQ(record.raw_sample(1999), 12000);
    EXPECT_EQ(record.raw_sample(2000), c.missing_raw);
    EXPECT_EQ(record.raw_sample(2879), c.missing_raw);
    EXPECT_FLOAT_EQ(record.value(2879), 7.9f + 12.1f * c.missing_raw / 20000.0f);
  }
}

TEST_F(HistoryImportTest, AFileWithoutEnabledChannelsOrAnAgentWithoutServersStoresNothing) {
  // Day 0 and no enabled channel: there is nothing to store, and that is not an error.
  HistoryFileBuilder disabled(9001, 0);
  disabled.DisabledChannel({.channel = 1}).DisabledChannel({.channel = 12});
  WriteHistory("disabled", disabled.bytes());
  Import(1, "disabled");
  ExpectNothingStored();

  WriteHistory("three", ThreeChannels(9001).bytes());
  // With the file readable but no server, nothing is stored either, and still no error is logged.
  servers_.clear();
  Import(1, "three");
  ExpectNothingStored();
  EXPECT_THAT(Errors(), IsEmpty());
}

// A name may only name a file directly inside the history folder. Each of these would
// otherwise reach a day's history file elsewhere, which is there to be found.
TEST_F(HistoryImportTest, ANameThatWouldLeaveTheHistoryFolderIsRefused) {
  const std::vector<uint8_t> day = ThreeChannels(9001).bytes();
  WriteFile(home_ / "outside", day);
  fs::create_directories(folder_ / "sub");
  WriteFile(folder_ / "sub" / "inner", day);
  // On this platform a backslash is an ordinary character, so this creates one file whose name
  // contains it.
  WriteFile(folder_ / "sub\\inner", day);  // a plain name here, a path elsewhere
  WriteFile(folder_ / "a", day);
  // An absolute name short enough for the notice's 31 characters.
  std::string absolute = (fs::temp_directory_path() / "hiXXXXXX").string();
  // mkstemp makes a unique file and returns an open descriptor, closed at once since only the path
  // is used.
  const int descriptor = mkstemp(absolute.data());
  ASSERT_GE(descriptor, 0);
  close(descriptor);
  WriteFile(absolute, day);
  // The notice holds at most 31 characters, so a longer temporary path could not be sent as given.
  ASSERT_LE(absolute.size(), 31u);
  // Each name would reach an existing file or folder: parent, subfolder by either slash, absolute
  // path, the dot names, empty, a name cut short by an embedded NUL, and a dotted path to a plain
  // file; each gives one error and stores nothing.
  for (const std::string& name :
       {std::string("../outside"), std::string("sub/inner"), std::string("sub\\inner"), absolute,
        std::string(".."), std::string("."), std::string(""), std::string("a\0b", 3),
        std::string("./a")}) {
    SCOPED_TRACE(name);
    log_.lines.clear();
    Import(1, name);
    ExpectNothingStored();
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_EQ(Errors()[0], "GRP history: the file name \"" + name +
                               "\" is refused: it must name a file directly inside " +
                               folder_.string() + "; nothing stored");
  }
  // Removed before the last check; "a" then being read shows that the refusals came from the
  // names, with 3 channels to 2 servers giving 6 rows.
  fs::remove(absolute);
  Import(1, "a");
  EXPECT_EQ(store_.stored.size(), 6u) << "a plain name is read";
}

TEST_F(HistoryImportTest, AMissingShortOrUnreadableFileIsLoggedAndNothingIsStored) {
  const std::vector<uint8_t> day = ThreeChannels(9001).bytes();
  // One byte short of the 69704 bytes a day's history file holds.
  WriteHistory("short", std::vector<uint8_t>(day.begin(), day.end() - 1));
  WriteHistory("empty", {});
  fs::create_directories(folder_ / "folder");
  WriteHistory("locked", day);
  // No permission bits; a process that can still open the file, as root can, skips the locked case
  // below, since its read would not fail.
  fs::permissions(folder_ / "locked", fs::perms::none);
  const bool root = std::ifstream(folder_ / "locked").is_open();
  struct Case {
    std::string name;
    std::string error;
    std::string read;  // the read line, when the file was read
  };
  // The error texts join folder and name with '/', as POSIX paths do.
  const std::string in = folder_.string() + "/";
  std::vector<Case> cases = {
      {"missing", "GRP history: cannot read " + in + "missing: no such file; nothing stored", ""},
      {"folder", "GRP history: cannot read " + in + "folder: not a regular file; nothing stored",
       ""},
      {"short",
       "GRP history: " + in + "short holds 69703 bytes, a day's history 69704; nothing stored",
       "log " + Cp1251("прочитано 69703")},
      {"empty", "GRP history: " + in + "empty holds 0 bytes, a day's history 69704; nothing stored",
       "log " + Cp1251("прочитано 0")},
  };
  if (!root) {
    cases.push_back(
        {"locked",
         "GRP history: cannot read " + in + "locked: the file cannot be opened; nothing stored",
         ""});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.lines.clear();
    Import(1, c.name);
    ExpectNothingStored();
    EXPECT_THAT(Errors(), ElementsAre(c.error));
    // The read count is logged only once a file was opened and read; missing, folder and locked
    // files give no such line.
    const bool read_logged = std::any_of(
        log_.lines.begin(), log_.lines.end(),
        [](const std::string& line) { return line.starts_with("log " + Cp1251("прочитано")); });
    EXPECT_EQ(read_logged, !c.read.empty());
    if (!c.read.empty()) {
      EXPECT_THAT(log_.lines, ::testing::Contains(c.read));
    }
  }
}

TEST_F(HistoryImportTest, OnlyTheDaysBytesOfALongerFileAreRead) {
  std::vector<uint8_t> bytes = ThreeChannels(9001).bytes();
  // 5000 trailing bytes of 0xEE past a full day.
  bytes.resize(bytes.size() + 5000, 0xEE);
  WriteHistory("long", bytes);
  servers_ = {kServer1};
  Import(1, "long");
  // One server and three channels: the first 69704 bytes are imported as usual, and the extra
  // length only logs an error line.
  EXPECT_EQ(store_.stored.size(), 3u);
  EXPECT_THAT(Errors(), ElementsAre("GRP history: " + folder_.string() +
                                    "/long is longer than 69704 bytes; only its first 69704 are "
                                    "read"));
  EXPECT_THAT(log_.lines, ::testing::Contains("log " + Cp1251("прочитано 69704")));
}

TEST_F(HistoryImportTest, ADatabaseErrorEndsTheImportWhereItHappened) {
  WriteHistory("three", ThreeChannels(9001).bytes());
  // The fifth StoreHist throws and the exception leaves Import; each of the 4 rows stored before
  // it already has its message queued, so a row is queued right after it is stored.
  store_.fail_at = 4;
  EXPECT_THROW(Import(1, "three"), std::runtime_error);
  EXPECT_EQ(store_.stored.size(), 4u);
  EXPECT_EQ(sender_.messages.size(), 4u) << "each stored row's message, and no more";
}

TEST_F(HistoryImportTest, SendHistoryQueuesEveryUnsentRowToEveryServer) {
  for (const auto& [org, controller, part] :
       {std::tuple{kAgent, 9001, 3}, std::tuple{std::string("other agent"), 42, 12}}) {
    // A zeroed record of full size with only the key fields, a name and sample 2879 set; the
    // second row belongs to another agent, to show that the mark follows the record and not this
    // agent.
    std::vector<uint8_t> bytes(GrpHistoryRecord::kSize, 0);
    GrpHistoryRecord record(bytes);
    record.set_org(org);
    record.set_controller_id(controller);
    record.set_part(part);
    record.set_unique_id(part * 10);
    record.set_channel_name(Cp1251("Канал ") + std::to_string(part));
    record.set_raw_sample(2879, controller);
    store_.unsent.push_back(bytes);
  }
  import_->SendHistory();

  const std::vector<Sent> sent = SentMessages();
  ASSERT_EQ(sent.size(), 4u);
  // Unlike Import, the resend goes row by row, each row to every server in list order.
  const std::vector<std::pair<std::string, size_t>> order = {
      {kServer1, 0}, {kServer2, 0}, {kServer1, 1}, {kServer2, 1}};
  for (size_t i = 0; i < order.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sent[i].server, order[i].first);
    EXPECT_EQ(RecordOf(sent[i]), store_.unsent[order[i].second]);
    const GrpHistoryRecord record(store_.unsent[order[i].second]);
    const HistoryRowMark* mark = std::get_if<HistoryRowMark>(&sender_.messages[i].mark);
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(mark->org, record.org()) << "the agent that stored the row";
    EXPECT_EQ(mark->controller_id, record.controller_id());
    EXPECT_EQ(mark->part, record.part());
    EXPECT_EQ(mark->unique_id, record.unique_id());
  }
  // Each row's line is logged once per server, so each appears twice; two blanks separate the
  // agent from the channel name.
  const std::string row1 =
      Cp1251("log из БД kitp id=9001 kanal=3 ") + kAgent + "  " + Cp1251("Канал 3");
  const std::string row2 = Cp1251("log из БД kitp id=42 kanal=12 other agent  Канал 12");
  EXPECT_THAT(log_.lines, ElementsAre("error " + Cp1251("история сут. измерений"),
                                      "log  readH.RecordCount  2", row1, row1, row2, row2));
}

TEST_F(HistoryImportTest, SendHistoryWithoutUnsentRowsQueuesNothing) {
  import_->SendHistory();
  EXPECT_THAT(sender_.messages, IsEmpty());
  // The error line and the count are logged even when there are no rows.
  EXPECT_THAT(log_.lines, ElementsAre("error " + Cp1251("история сут. измерений"),
                                      "log  readH.RecordCount  0"));
}

TEST(TakeHistoryPendingTest, TakesAPendingOneOnceAndLeavesAnythingElse) {
  struct Case {
    int before;
    bool taken;
    int after;
  };
  // Only exactly 1 is taken, leaving 0; 0 and 2 are left as they are and give false.
  for (const Case& c : {Case{0, false, 0}, Case{1, true, 0}, Case{2, false, 2}}) {
    std::atomic<int> pending = c.before;
    EXPECT_EQ(TakeHistoryPending(pending), c.taken) << c.before;
    EXPECT_EQ(pending, c.after) << c.before;
  }
  // Once taken, the same counter gives false until it is set to 1 again.
  std::atomic<int> pending = 1;
  EXPECT_TRUE(TakeHistoryPending(pending));
  EXPECT_FALSE(TakeHistoryPending(pending)) << "once per resend";
}

TEST(IsPlainFileNameTest, AcceptsOnlyANameInsideTheFolder) {
  // Dots are allowed anywhere except as the whole name "." or ".."; a blank and a leading dot are
  // fine.
  for (const char* name : {"a", "grp_23-59.bin", "..a", "a..", "a..b", "...", " ", ".hidden"}) {
    EXPECT_TRUE(IsPlainFileName(name)) << name;
  }
  // Refused: empty, the two dot names, either slash anywhere, and any name with an embedded NUL.
  for (const std::string& name :
       {std::string(""), std::string("."), std::string(".."), std::string("a/b"), std::string("/a"),
        std::string("a/"), std::string("../a"), std::string("a\\b"), std::string("..\\a"),
        std::string("a\0", 2)}) {
    EXPECT_FALSE(IsPlainFileName(name)) << name;
  }
}

}  // namespace
}  // namespace tarnwick
