// The agent's status: the facts its file gets from the count, the sender and the start
// button, when the file is written again, and the lines `tarnwick --status` makes of it.
#include "tarnwick/controller/agent_status.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/cp1251.h"
#include "common/local_timestamp.h"
#include "tarnwick/controller/agent_status_file.h"
#include "tarnwick/controller/agent_status_report.h"
#include "tarnwick/uplink/held_message_queue.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using common::StatusLine;
using nlohmann::json;
using ::testing::ElementsAre;
using Clock = std::chrono::system_clock;
using namespace std::chrono_literals;

// DateTime counts days, so one second is 1/86400 of a day; kNowLocal minus 240 kSecond is a row
// 240 s old.
constexpr double kSecond = 1.0 / 86400;
// 2026-05-01 09:03:04 UTC, and the same moment as the database's local time.
const Clock::time_point kNow = Clock::from_time_t(1777626184);
const DateTime kNowLocal = 46143.5;

// Baseline: sending is on, there are three configured servers and a known but empty unsent list,
// and the database time and the clock are at the same moment.
AgentStatusInput Input() {
  AgentStatusInput input;
  input.sending = true;
  input.servers = {"10.0.0.1", "10.0.0.2", "10.0.0.3"};
  input.unsent = std::vector<UnsentRows>{};
  input.now = kNowLocal;
  input.clock_now = kNow;
  return input;
}

// Configured servers come first, in order, with unsent 0 when they have no rows; then come other
// addresses that still have rows, with configured false. Addresses match after blanks are trimmed.
// A row dated ahead gets age 0 and now as its time. An age of 90061.5 s gives 90061 s, but a
// timestamp 90062 s back.
TEST(AgentStatus, EveryConfiguredServerInOrderThenTheAddressesLeftWithRows) {
  AgentStatusInput input = Input();
  input.unsent = std::vector<UnsentRows>{
      // Stored with blanks around the address: still the configured server's rows.
      {" 10.0.0.2 ", 12, kNowLocal - 240 * kSecond},
      {"10.0.0.9", 2, kNowLocal - 90061.5 * kSecond},
      // A row stored with a clock set ahead is not waiting for less than nothing.
      {"10.0.0.3", 1, kNowLocal + 30 * kSecond},
  };
  input.not_answering = {"10.0.0.2"};
  const AgentStatus status = MakeAgentStatus(input);
  // Comparing the dumped strings makes the key order of each server part of the expectation.
  EXPECT_EQ(
      status.facts.dump(),
      nlohmann::ordered_json(
          {{"sending", true},
           {"servers",
            {{{"address", "10.0.0.1"}, {"configured", true}, {"unsent", 0}, {"answering", true}},
             {{"address", "10.0.0.2"},
              {"configured", true},
              {"unsent", 12},
              {"oldest_unsent", common::LocalTimestamp(kNow - 240s)},
              {"oldest_unsent_age_s", 240},
              {"answering", false}},
             {{"address", "10.0.0.3"},
              {"configured", true},
              {"unsent", 1},
              {"oldest_unsent", common::LocalTimestamp(kNow)},
              {"oldest_unsent_age_s", 0},
              {"answering", true}},
             {{"address", "10.0.0.9"},
              {"configured", false},
              {"unsent", 2},
              {"oldest_unsent", common::LocalTimestamp(kNow - 90062s)},
              {"oldest_unsent_age_s", 90061},
              {"answering", true}}}}})
          .dump())
      << status.facts.dump(2);

  // The ages grow by themselves: a later look with the same rows is no news, a row
  // more or a server that answers again is.
  AgentStatusInput later = input;
  later.now += 7 * kSecond;
  later.clock_now += 7s;
  // With only time moved, the ages change the facts but not the news; a changed count, answering
  // state or sending switch does change the news.
  EXPECT_NE(MakeAgentStatus(later).facts, status.facts);
  EXPECT_EQ(MakeAgentStatus(later).news, status.news);
  AgentStatusInput more = input;
  (*more.unsent)[0].count = 13;
  EXPECT_NE(MakeAgentStatus(more).news, status.news);
  AgentStatusInput answering = input;
  answering.not_answering.clear();
  EXPECT_NE(MakeAgentStatus(answering).news, status.news);
  AgentStatusInput stopped = input;
  stopped.sending = false;
  EXPECT_NE(MakeAgentStatus(stopped).news, status.news);
}

// With unsent reset, each server's unsent is null and unsent_error holds the reason. The
// Windows-1251 address and reason come out as UTF-8, and a database line comes before the servers.
TEST(AgentStatus, ACountThatFailedLeavesTheRowsUnknownWithTheReason) {
  AgentStatusInput input = Input();
  input.servers = {common::Utf8ToCp1251("сервер")};
  input.unsent.reset();
  input.count_error = common::Utf8ToCp1251("нет связи с базой");
  const AgentStatus status = MakeAgentStatus(input);
  EXPECT_EQ(status.facts["servers"][0]["address"], "сервер");
  EXPECT_EQ(status.facts["servers"][0]["unsent"], nullptr);
  EXPECT_EQ(status.facts["unsent_error"], "нет связи с базой");
  EXPECT_THAT(DescribeAgentStatusAt(json::parse(status.facts.dump()), kNow),
              ElementsAre(StatusLine{"sending", "on"}, StatusLine{"database", "нет связи с базой"},
                          StatusLine{"server сервер", "unsent rows unknown"}));
}

// The age runs from the stored time to the reading: 240 s plus an hour is 3840 s, shown as 1 h 4
// min, and 90061 s plus 3600 s is 93661 s, shown as 1 d 2 h. AgeText truncates to seconds,
// minutes, hours with minutes, or days with hours.
TEST(AgentStatusReport, TheOldestRowsAgeIsCountedUpToTheReading) {
  AgentStatusInput input = Input();
  input.sending = false;
  input.unsent = std::vector<UnsentRows>{{"10.0.0.2", 12, kNowLocal - 240 * kSecond},
                                         {"10.0.0.9", 2, kNowLocal - 90061 * kSecond}};
  input.not_answering = {"10.0.0.2"};
  json facts = json::parse(MakeAgentStatus(input).facts.dump());
  // Read an hour after the file was written.
  EXPECT_THAT(
      DescribeAgentStatusAt(facts, kNow + 1h),
      ElementsAre(
          StatusLine{"sending", "off"}, StatusLine{"server 10.0.0.1", "nothing unsent"},
          StatusLine{"server 10.0.0.2", "12 unsent, oldest 1 h 4 min, not answering"},
          StatusLine{"server 10.0.0.3", "nothing unsent"},
          StatusLine{"server 10.0.0.9 (no longer configured)", "2 unsent, oldest 1 d 2 h"}));
  // Without a time it can read, the age the file was written with.
  facts["servers"][1]["oldest_unsent"] = "yesterday";
  // With an unreadable time, the stored oldest_unsent_age_s of 240 is used, shown as 4 min.
  EXPECT_EQ(DescribeAgentStatusAt(facts, kNow + 1h)[2].text,
            "12 unsent, oldest 4 min, not answering");

  struct AgeCase {
    std::int64_t seconds;
    const char* text;
  };
  for (const AgeCase& c :
       {AgeCase{0, "0 s"}, AgeCase{59, "59 s"}, AgeCase{60, "1 min"}, AgeCase{3599, "59 min"},
        AgeCase{3600, "1 h 0 min"}, AgeCase{86399, "23 h 59 min"}, AgeCase{86400, "1 d 0 h"},
        AgeCase{10 * 86400 + 7200, "10 d 2 h"}})
    EXPECT_EQ(AgeText(c.seconds), c.text) << c.seconds;
}

// --- the file, refreshed as the main form refreshes it ----------------------------------

class ScriptedCounter : public UnsentRowCounter {
 public:
  // Counts each call, then throws when failure is set and otherwise returns rows.
  std::vector<UnsentRows> UnsentByServer() override {
    ++calls;
    if (!failure.empty()) throw std::runtime_error(failure);
    return rows;
  }
  std::vector<UnsentRows> rows;
  std::string failure;
  int calls = 0;
};

// Keeps only error lines, so a write failure can be counted.
class Errors : public LogSink {
 public:
  void Log(std::string_view) override {}
  void LogError(std::string_view text) override { lines.emplace_back(text); }
  std::vector<std::string> lines;
};

class AgentStatusFileTest : public ::testing::Test {
 protected:
  // mkdtemp fills in XXXXXX in place and creates a fresh folder; TearDown removes it with its
  // contents.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tarnwick-status-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    home_ = pattern;
  }
  void TearDown() override { fs::remove_all(home_); }

  json Read() const {
    std::ifstream in(home_ / "tarnwick.status");
    return json::parse(in);
  }

  fs::path home_;
  ScriptedCounter counter_;
  // Given a function that runs each task at once, inside the call that posts it.
  HeldMessageQueue sender_{[](std::function<void()> f) { f(); }};
  Errors errors_;
  const std::vector<std::string> servers_ = {"10.0.0.1"};
};

// Refresh counts on every call but writes only on news. After the file is removed, a refresh with
// the same rows leaves it absent even though the counter reaches two calls. A failed count writes
// null rows with the error. The fifth argument false writes state stopped with fresh counts.
TEST_F(AgentStatusFileTest, WrittenOnNewsOnlyAndMarkedEndedAtTheEnd) {
  AgentStatusFile file(home_, errors_);
  EXPECT_EQ(file.path(), home_ / "tarnwick.status");
  counter_.rows = {{"10.0.0.1", 3, 46000.0}};
  file.Refresh(false, servers_, counter_, sender_);
  json status = Read();
  EXPECT_EQ(status["program"], "tarnwick");
  EXPECT_EQ(status["state"], "running");
  EXPECT_EQ(status["sending"], false);
  EXPECT_EQ(status["servers"][0]["unsent"], 3);

  // Counted again, nothing new: the file is not written (it stays away).
  fs::remove(file.path());
  file.Refresh(false, servers_, counter_, sender_);
  EXPECT_EQ(counter_.calls, 2);
  EXPECT_FALSE(fs::exists(file.path()));
  file.Refresh(true, servers_, counter_, sender_);
  EXPECT_EQ(Read()["sending"], true);

  counter_.failure = "connection lost";
  file.Refresh(true, servers_, counter_, sender_);
  status = Read();
  EXPECT_EQ(status["servers"][0]["unsent"], nullptr);
  EXPECT_EQ(status["unsent_error"], "connection lost");

  counter_.failure.clear();
  file.Refresh(false, servers_, counter_, sender_, false);
  status = Read();
  EXPECT_EQ(status["state"], "stopped");
  EXPECT_EQ(status["servers"][0]["unsent"], 3);
  EXPECT_TRUE(errors_.lines.empty());
}

// A folder at the file's path makes writing fail; this is logged once across two refreshes, and
// writing resumes once the folder is gone.
TEST_F(AgentStatusFileTest, AFileThatCannotBeWrittenIsLoggedOnce) {
  fs::create_directory(home_ / "tarnwick.status");  // a folder in its place
  AgentStatusFile file(home_, errors_);
  file.Refresh(false, servers_, counter_, sender_);
  file.Refresh(true, servers_, counter_, sender_);
  ASSERT_EQ(errors_.lines.size(), 1u);
  EXPECT_THAT(errors_.lines[0], ::testing::StartsWith("status file: cannot write \"" +
                                                      (home_ / "tarnwick.status").string() + "\""));
  fs::remove(home_ / "tarnwick.status");
  file.Refresh(true, servers_, counter_, sender_);
  EXPECT_EQ(Read()["sending"], true);
}

}  // namespace
}  // namespace tarnwick
