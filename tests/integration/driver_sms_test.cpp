// The driver's SMS jobs end to end: the real binary under monitor-sim, with modem-sim's
// SMS service behind the port, at a small time scale. The monitor's records are
// checked byte for byte.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/modem_sim_process.h"
#include "tests/integration/driver_run.h"
#include "tests/integration/driver_workspace.h"
#include "tests/integration/json_events.h"

namespace {

using nlohmann::json;
using testing_support::Blocks;
using testing_support::DriverWorkspace;
using testing_support::Hex;
using testing_support::MonitorRun;
using testing_support::NumberAndValue;
using testing_support::RunUnderMonitor;

constexpr double kTimeScale = 0.05;

// The monitor's count of a local time: every month of 31 days, from the start of 2000.
std::uint32_t CalendarSeconds(int yy, int month, int day, int hour, int minute, int second) {
  return ((((static_cast<std::uint32_t>(yy) * 12 + month - 1) * 31 + day - 1) * 24 + hour) * 60 +
          minute) *
             60 +
         second;
}

// The 220-byte SMS record.
std::string SmsRecordHex(const std::string& sender, std::uint32_t time, const std::string& text) {
  std::string record = NumberAndValue(sender, time);
  record += static_cast<char>(text.size());
  record += text;
  record.resize(220, '\0');
  return Hex(record);
}

// The sent SMS record: the destination, a zero value, the text with its zero.
std::string SentSmsRecordHex(const std::string& destination, const std::string& text) {
  return Hex(NumberAndValue(destination, 0) + text) + "00";
}

json Inbox(const json& messages) {
  return {{"sms", {{"inbox", messages}}}};
}

json Message(int index, const std::string& sender, const std::string& time,
             const std::string& text) {
  return {{"index", index}, {"sender", sender}, {"time", time}, {"text", text}};
}

class DriverSmsTest : public ::testing::Test {
 protected:
  // The driver converts message times to the machine's local time: a fixed zone three
  // hours east of UTC, without summer time, makes the records the same everywhere.
  void SetUp() override { setenv("TZ", "MSK-3", 1); }
  void TearDown() override { unsetenv("TZ"); }

  // A fresh workspace and a modem with `scenario` behind COM1.
  void StartModem(const json& scenario) {
    modem_.reset();
    workspace_ = std::make_unique<DriverWorkspace>(kTimeScale);
    modem_ = std::make_unique<dialvane::testing::ModemSimProcess>(scenario);
    ASSERT_FALSE(modem_->address().empty());
    workspace_->WriteConfig(1, {"COM1=" + modem_->address()});
  }
  MonitorRun Run(const std::vector<std::string>& commands) {
    std::vector<std::string> args;
    for (const std::string& command : commands)
      args.insert(args.end(), {"-e", "command " + command});
    args.insert(args.end(), {"-e", "exit"});
    return RunUnderMonitor(*workspace_, args, std::chrono::seconds(120), {"--echo"});
  }
  std::string History() const { return workspace_->ReadHistory("000000.mdh"); }

  std::unique_ptr<DriverWorkspace> workspace_;
  std::unique_ptr<dialvane::testing::ModemSimProcess> modem_;
};

void ExpectAllTaken(const MonitorRun& run) {
  const std::vector<json> results = testing_support::EventsOfKind(run.events, "result");
  ASSERT_FALSE(results.empty());
  for (const json& r : results)
    EXPECT_EQ(r["result"], 1) << r.dump();
}

TEST_F(DriverSmsTest, AnEmptySimGivesNoMessagesAndNothingToTheMonitor) {
  ASSERT_NO_FATAL_FAILURE(StartModem(json::object()));
  const MonitorRun run = Run({"Get messages"});
  ASSERT_EQ(run.code, 0) << run.errors;
  ExpectAllTaken(run);
  EXPECT_NE(History().find(">>>  Get Messages  ...  < no messages >"), std::string::npos)
      << History();
  for (const char* name : {"SMSData", "SMSGettingWarning", "SMSGettingError"})
    EXPECT_TRUE(Blocks(run.events, name).empty()) << name;
}

TEST_F(DriverSmsTest, MessagesReachTheMonitorOldestFirstAsByteExactRecords) {
  // A and B of one time, C older: the selection sort reports C, B, A. C's zone is
  // eight quarter hours west, which makes its UTC time two hours later than written.
  ASSERT_NO_FATAL_FAILURE(StartModem(
      Inbox(json::array({Message(1, "+79161234501", "26/12/13,10:00:00+12", "ALARM A"),
                         Message(2, "+79161234502", "26/12/13,10:00:00+12", " B, with spaces"),
                         Message(3, "+79161234503", "26/12/13,03:30:15-08", "C")}))));
  const MonitorRun run = Run({"Get messages"});
  ASSERT_EQ(run.code, 0) << run.errors;
  ExpectAllTaken(run);

  // In the zone three hours east: A and B at 10:00, C at 03:30:15 + 2 h + 3 h.
  const std::vector<json> messages = Blocks(run.events, "SMSData");
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0]["hex"],
            SmsRecordHex("+79161234503", CalendarSeconds(26, 12, 13, 8, 30, 15), "C"));
  // The leading space is not stored; the inner ones are.
  EXPECT_EQ(messages[1]["hex"],
            SmsRecordHex("+79161234502", CalendarSeconds(26, 12, 13, 10, 0, 0), "B, with spaces"));
  EXPECT_EQ(messages[2]["hex"],
            SmsRecordHex("+79161234501", CalendarSeconds(26, 12, 13, 10, 0, 0), "ALARM A"));
  EXPECT_TRUE(Blocks(run.events, "SMSGettingWarning").empty());

  // The job-log lines in the same order, then the total.
  const std::string history = History();
  std::size_t at = history.find("Get Messages  ...  < done >");
  ASSERT_NE(at, std::string::npos) << history;
  for (const char* text :
       {"Message  from  +79161234503  (  was sent  13/12/26  08:30:15  ):  C\n",
        "Message  from  +79161234502  (  was sent  13/12/26  10:00:00  ):  B, with spaces\n",
        "Message  from  +79161234501  (  was sent  13/12/26  10:00:00  ):  ALARM A\n",
        "Total (3) messages.\n"}) {
    const std::size_t next = history.find(text, at);
    ASSERT_NE(next, std::string::npos) << text << "\n" << history;
    at = next;
  }
  // Listed once, then deleted by the same command line.
  int listings = 0;
  for (const json& e : modem_->Finish()) {
    if (e.value("event", "") == "sms_listed") ++listings;
  }
  EXPECT_EQ(listings, 1);
}

TEST_F(DriverSmsTest, ASenderOfFewerThanElevenDigitsIsCountedBad) {
  ASSERT_NO_FATAL_FAILURE(StartModem(
      Inbox(json::array({Message(1, "+7916123456", "26/12/13,10:00:00+12", "short sender")}))));
  const MonitorRun run = Run({"Get messages"});
  ASSERT_EQ(run.code, 0) << run.errors;
  ExpectAllTaken(run);
  EXPECT_NE(History().find("Get Messages  ...  < modem error #5 >"), std::string::npos)
      << History();
  EXPECT_TRUE(Blocks(run.events, "SMSData").empty());
  EXPECT_EQ(Blocks(run.events, "SMSGettingWarning").size(), 1u);
}

TEST_F(DriverSmsTest, AGoodMessageBesideABadOneIsReportedWithTheWarning) {
  ASSERT_NO_FATAL_FAILURE(
      StartModem(Inbox(json::array({Message(1, "900", "26/12/13,10:00:00+12", "bank"),
                                    Message(2, "+79161234501", "26/12/13,10:00:00+12", "x")}))));
  const MonitorRun run = Run({"Get messages"});
  ASSERT_EQ(run.code, 0) << run.errors;
  EXPECT_NE(History().find("Get Messages  ...  < done with modem error #5 >"), std::string::npos)
      << History();
  const std::vector<json> messages = Blocks(run.events, "SMSData");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["hex"],
            SmsRecordHex("+79161234501", CalendarSeconds(26, 12, 13, 10, 0, 0), "x"));
  EXPECT_EQ(Blocks(run.events, "SMSGettingWarning").size(), 1u);
}

TEST_F(DriverSmsTest, ALongTextReachesTheMonitorAsItsFirst198Characters) {
  std::string text;
  for (int i = 0; i < 200; ++i)
    text += static_cast<char>('A' + i % 26);
  ASSERT_NO_FATAL_FAILURE(
      StartModem(Inbox(json::array({Message(1, "+79161234501", "26/12/13,10:00:00+12", text)}))));
  const MonitorRun run = Run({"Get messages"});
  ASSERT_EQ(run.code, 0) << run.errors;
  const std::vector<json> messages = Blocks(run.events, "SMSData");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["hex"], SmsRecordHex("+79161234501", CalendarSeconds(26, 12, 13, 10, 0, 0),
                                             text.substr(0, 198)));
  // The job log has it whole.
  EXPECT_NE(History().find("):  " + text + "\n"), std::string::npos) << History();
}

TEST_F(DriverSmsTest, MoreThan128MessagesEndWithCode4AfterTheFirst128) {
  json inbox = json::array();
  for (int i = 1; i <= 130; ++i) {
    char time[32];
    std::snprintf(time, sizeof time, "26/12/%02d,%02d:%02d:00+12", 1 + (i - 1) / 60, 10,
                  (i - 1) % 60);
    inbox.push_back(Message(i, "+79161234501", time, "M" + std::to_string(i)));
  }
  ASSERT_NO_FATAL_FAILURE(StartModem({{"sms", {{"capacity", 130}, {"inbox", inbox}}}}));
  const MonitorRun run = Run({"Get messages"});
  ASSERT_EQ(run.code, 0) << run.errors;
  EXPECT_NE(History().find("Get Messages  ...  < done with modem error #4 >"), std::string::npos)
      << History();
  const std::vector<json> messages = Blocks(run.events, "SMSData");
  ASSERT_EQ(messages.size(), 128u);
  EXPECT_EQ(messages.front()["hex"],
            SmsRecordHex("+79161234501", CalendarSeconds(26, 12, 1, 10, 0, 0), "M1"));
  EXPECT_EQ(messages.back()["hex"],
            SmsRecordHex("+79161234501", CalendarSeconds(26, 12, 3, 10, 7, 0), "M128"));
  EXPECT_EQ(Blocks(run.events, "SMSGettingWarning").size(), 1u);
}

TEST_F(DriverSmsTest, AListingNotWholeInTimeEndsWithCode3AndAWarning) {
  // The deletion that follows the listing on the job's command line answers three times
  // the job's limit late (modem-sim runs on the same scaled clock as the driver), so the
  // storage state that ends the listing never comes in time. What was listed before it
  // is still reported.
  struct Case {
    const char* name;
    json inbox;
    const char* log;
    std::size_t reported;
  };
  const Case cases[] = {
      {"an empty inbox", json::array(), "Get Messages  ...  < modem error #3 >", 0},
      {"one message listed",
       json::array({Message(1, "+79161234501", "26/12/13,10:00:00+12", "late")}),
       "Get Messages  ...  < done with modem error #3 >", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json scenario = Inbox(c.inbox);
    scenario["modem"] = {{"answers", {{"+CMGD=", {{"final", "ok"}, {"delay_ms", 30000}}}}}};
    ASSERT_NO_FATAL_FAILURE(StartModem(scenario));
    const MonitorRun run = Run({"Get messages"});
    ASSERT_EQ(run.code, 0) << run.errors;
    ExpectAllTaken(run);
    EXPECT_NE(History().find(c.log), std::string::npos) << History();
    const std::vector<json> messages = Blocks(run.events, "SMSData");
    ASSERT_EQ(messages.size(), c.reported);
    if (c.reported == 1) {
      EXPECT_EQ(messages[0]["hex"],
                SmsRecordHex("+79161234501", CalendarSeconds(26, 12, 13, 10, 0, 0), "late"));
      EXPECT_NE(History().find("Total (1) messages."), std::string::npos) << History();
    }
    // The inbox poll, every ten seconds, may have run into the late deletion too.
    EXPECT_FALSE(Blocks(run.events, "SMSGettingWarning").empty());
  }
}

TEST_F(DriverSmsTest, ASentMessageReachesTheNetworkAndTheMonitor) {
  ASSERT_NO_FATAL_FAILURE(StartModem(json::object()));
  const std::string text = "3,2 MPa, alarm 1";
  const MonitorRun run = Run({"Send to +79161234567 , +79168880000 , " + text});
  ASSERT_EQ(run.code, 0) << run.errors;
  ExpectAllTaken(run);
  const std::vector<json> sent = Blocks(run.events, "SendResults");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["hex"], SentSmsRecordHex("+79161234567", text));
  EXPECT_NE(History().find("Send to +79161234567, +79168880000, " + text + "  ...  OK"),
            std::string::npos)
      << History();
  bool reached = false;
  for (const json& e : modem_->Finish()) {
    if (e.value("event", "") != "sms") continue;
    reached = true;
    EXPECT_EQ(e.value("to", ""), "+79161234567");
    EXPECT_EQ(e.value("centre", ""), "+79168880000");
    EXPECT_EQ(e.value("text", ""), text);
  }
  EXPECT_TRUE(reached);
}

TEST_F(DriverSmsTest, AMissingPromptOrAcceptanceEndsInAModemError) {
  struct Case {
    json sms;
    const char* token;
  };
  const Case cases[] = {
      {{{"prompt", false}}, "< modem error #4 >"},
      {{{"send", "silent"}}, "< modem error #5 >"},
      // The modem's refusal is not told apart: it ends in the same time limit.
      {{{"send", "error"}, {"send_error", 512}}, "< modem error #5 >"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sms.dump());
    ASSERT_NO_FATAL_FAILURE(StartModem({{"sms", c.sms}}));
    const MonitorRun run = Run({"Send to +79161234567 , +79168880000 , hello"});
    ASSERT_EQ(run.code, 0) << run.errors;
    ExpectAllTaken(run);
    EXPECT_NE(
        History().find(std::string("Send to +79161234567, +79168880000, hello  ...  ") + c.token),
        std::string::npos)
        << History();
    EXPECT_TRUE(Blocks(run.events, "SendResults").empty());
  }
}

}  // namespace
