// The status files: what the writer puts in them and when it writes, and what
// `--status` makes of a file for every state the program can have left it in.
#include "common/status_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "common/local_timestamp.h"

namespace {

namespace fs = std::filesystem;
using common::StatusLine;
using nlohmann::json;
using ::testing::HasSubstr;

// The name the system keeps for this test program: a status file of that name and of
// this process is one of a program that runs.
std::string OwnName() {
  std::ifstream in("/proc/self/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// The id of a process that has ended.
pid_t EndedProcess() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

// `status` with `key` set to `value`, or taken away for null.
std::string With(json status, const std::string& key, const json& value) {
  if (value.is_null()) {
    status.erase(key);
  } else {
    status[key] = value;
  }
  return status.dump();
}

std::vector<StatusLine> DescribeModem(const json& status) {
  return {{"port", status.at("port").get<std::string>()},
          {"modem state", status.at("modem").get<std::string>()}};
}

class StatusFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "dv-status-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path File() const { return folder_ / "program.status"; }
  void WriteText(const std::string& text) const { std::ofstream(File(), std::ios::binary) << text; }
  json ReadJson() const {
    std::ifstream in(File());
    return json::parse(in);
  }

  fs::path folder_;
};

TEST_F(StatusFileTest, TheWriterPutsTheHeadFirstAndWritesOnlyWhatIsNew) {
  // The folder is made on the first write.
  common::StatusFileWriter writer(folder_ / "run" / "program.status", "dialvane");
  const nlohmann::ordered_json facts = {{"port", "COM3"}, {"modem", "ready"}};
  EXPECT_TRUE(writer.Write(facts, true));
  std::ifstream in(writer.path());
  const nlohmann::ordered_json written = nlohmann::ordered_json::parse(in);
  std::vector<std::string> keys;
  for (const auto& [key, value] : written.items())
    keys.push_back(key);
  EXPECT_THAT(keys, ::testing::ElementsAre("program", "pid", "written", "state", "port", "modem"));
  EXPECT_EQ(written["program"], "dialvane");
  EXPECT_EQ(written["pid"], getpid());
  EXPECT_EQ(written["state"], "running");
  EXPECT_EQ(written["modem"], "ready");

  // The same facts again are not written, even though the time has moved on; the file
  // taken away shows that nothing was written.
  fs::remove(writer.path());
  EXPECT_FALSE(writer.Write(facts, true));
  EXPECT_FALSE(fs::exists(writer.path()));
  // A new fact, or the end of the program, is.
  EXPECT_TRUE(writer.Write({{"port", "COM3"}, {"modem", "in a call"}}, true));
  EXPECT_TRUE(writer.Write({{"port", "COM3"}, {"modem", "in a call"}}, false));
  std::ifstream again(writer.path());
  EXPECT_EQ(json::parse(again)["state"], "stopped");
}

TEST_F(StatusFileTest, FactsThatChangeByThemselvesDoNotMakeANewFile) {
  common::StatusFileWriter writer(File(), "tarnwick");
  const nlohmann::ordered_json news = {{"unsent", 3}};
  EXPECT_TRUE(writer.Write({{"unsent", 3}, {"age_s", 10}}, true, &news));
  // The age has grown, nothing else: the file keeps the first age.
  EXPECT_FALSE(writer.Write({{"unsent", 3}, {"age_s", 15}}, true, &news));
  EXPECT_EQ(ReadJson()["age_s"], 10);
  // A row more is news, and the file gets the age of now with it.
  const nlohmann::ordered_json more = {{"unsent", 4}};
  EXPECT_TRUE(writer.Write({{"unsent", 4}, {"age_s", 20}}, true, &more));
  EXPECT_EQ(ReadJson()["age_s"], 20);
}

TEST_F(StatusFileTest, AWriterThatCannotWriteSaysWhereAndTriesAgainNextTime) {
  fs::create_directory(File());  // the name is taken by a folder
  common::StatusFileWriter writer(File(), "dialvane");
  try {
    writer.Write({{"modem", "ready"}}, true);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), HasSubstr(File().string()));
  }
  fs::remove(File());
  EXPECT_TRUE(writer.Write({{"modem", "ready"}}, true));
  EXPECT_EQ(ReadJson()["modem"], "ready");
}

struct ReadCase {
  const char* name;
  std::string state;
  std::int64_t pid;
  int code;
  std::string first_line;
};

TEST_F(StatusFileTest, TheFirstLineSaysWhetherTheProgramRunsAndTheExitCodeAgrees) {
  const std::string program = OwnName();
  const std::int64_t gone = EndedProcess();
  const std::string written = " 2026-05-01 12:03:04";
  const ReadCase cases[] = {
      {"running, this process", "running", getpid(), 0,
       program + ": running (pid " + std::to_string(getpid()) + "), status of" + written},
      {"running, but the process has ended", "running", gone, 3,
       program + ": not running; last status from" + written + " (its process " +
           std::to_string(gone) + " is gone)"},
      // After a restart the id may belong to another program.
      {"running, but the id is another program's", "running", 1, 3,
       program + ": not running; last status from" + written + " (its process 1 is gone)"},
      {"ended normally", "stopped", getpid(), 3,
       program + ": not running; last status from" + written + " (it ended normally)"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(json({{"program", program},
                    {"pid", c.pid},
                    {"written", "2026-05-01T12:03:04+03:00"},
                    {"state", c.state},
                    {"port", "COM3 (/dev/ttyUSB0)"},
                    {"modem", "ready"}})
                  .dump());
    const common::StatusReport report = common::ReadStatus(File(), program, DescribeModem);
    EXPECT_EQ(report.code, c.code);
    EXPECT_EQ(report.error, "");
    // The labels are aligned on their colons.
    EXPECT_EQ(report.text, c.first_line +
                               "\n"
                               "         port: COM3 (/dev/ttyUSB0)\n"
                               "  modem state: ready\n");
  }
}

TEST_F(StatusFileTest, NoFileIsNotRunningAndABadFileIsAnError) {
  common::StatusReport report = common::ReadStatus(File(), "dialvane", DescribeModem);
  EXPECT_EQ(report.code, common::kStatusNotRunning);
  EXPECT_EQ(report.text, "dialvane: not running: no status file " + File().string() + "\n");

  const json good = {{"program", "dialvane"}, {"pid", 1},       {"written", "x"},
                     {"state", "stopped"},    {"port", "COM1"}, {"modem", "ready"}};
  struct BadCase {
    const char* name;
    std::string text;
  };
  const BadCase cases[] = {
      {"not JSON", "{\"program\": \"dialv"},
      {"empty", ""},
      {"not an object", "[1, 2]"},
      {"another program's", With(good, "program", "tarnwick")},
      {"no pid", With(good, "pid", nullptr)},
      {"a fact of the wrong type", With(good, "modem", 7)},
      // Numbers no program writes, which converted to an integer were undefined.
      {"a pid with a fraction", With(good, "pid", 4242.5)},
      {"a pid beyond any integer", "{\"program\": \"dialvane\", \"pid\": 2.4e129, "
                                   "\"written\": \"x\", \"state\": \"stopped\"}"},
      {"a pid beyond 64 bits", With(good, "pid", 18446744073709551615u)},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(c.text);
    report = common::ReadStatus(File(), "dialvane", DescribeModem);
    EXPECT_EQ(report.code, common::kStatusUnreadable);
    EXPECT_EQ(report.text, "");
    EXPECT_THAT(report.error,
                HasSubstr("dialvane: cannot read the status file " + File().string()));
  }
}

TEST(StatusTimes, StampsAreLocalTimeWithTheZonesOffset) {
  const char* old_zone = getenv("TZ");
  const std::string kept = old_zone != nullptr ? old_zone : "";
  struct ZoneCase {
    const char* zone;
    std::string stamp;
  };
  // 2026-05-01 09:03:04 UTC.
  const auto time = std::chrono::system_clock::from_time_t(1777626184);
  for (const ZoneCase& c : {ZoneCase{"UTC0", "2026-05-01T09:03:04+00:00"},
                            ZoneCase{"MSK-3", "2026-05-01T12:03:04+03:00"},
                            ZoneCase{"NST+3:30", "2026-05-01T05:33:04-03:30"}}) {
    setenv("TZ", c.zone, 1);
    tzset();
    EXPECT_EQ(common::LocalTimestamp(time), c.stamp) << c.zone;
  }
  if (old_zone != nullptr) {
    setenv("TZ", kept.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();

  // Read back, every stamp is the moment it was made from.
  EXPECT_EQ(common::ParseTimestamp("2026-05-01T12:03:04+03:00"), time);
  EXPECT_EQ(common::ParseTimestamp("2026-05-01T05:33:04-03:30"), time);
  EXPECT_EQ(common::ParseTimestamp("2024-02-29T23:59:59+00:00"),
            std::chrono::system_clock::from_time_t(1709251199));
  for (const char* bad :
       {"2026-05-01 12:03:04", "2026-05-01T12:03:04+0300", "2026-13-01T00:00:00+00:00",
        "2026-05-01T12:03:04Z", "", "2026-05-0xT12:03:04+03:00",
        // Years the clock cannot hold, or not with the age of one stamp at another.
        "1031-05-01T12:03:04+03:00", "0000-01-01T00:00:00+00:00", "4052-05-01T12:03:04+03:00",
        "1969-12-31T23:59:59+00:00", "2200-01-01T00:00:00+00:00"})
    EXPECT_EQ(common::ParseTimestamp(bad), std::nullopt) << bad;

  EXPECT_EQ(common::DisplayTime("2026-05-01T12:03:04+03:00"), "2026-05-01 12:03:04");
  EXPECT_EQ(common::DisplayTime("yesterday"), "yesterday");
  EXPECT_EQ(common::DisplayTime(""), "");
}

}  // namespace
