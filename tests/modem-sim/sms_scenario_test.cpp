#include "tools/modem-sim/sms_scenario.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace modemsim {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

TEST(SmsScenario, AbsentSectionGivesTheDefaults) {
  const SmsScenario scenario = ParseSmsScenario(json());
  EXPECT_EQ(scenario.send, SmsScenario::SendOutcome::kAccept);
  EXPECT_EQ(scenario.first_reference, 1);
  EXPECT_EQ(scenario.send_delay, std::chrono::milliseconds(0));
  EXPECT_TRUE(scenario.prompt);
  EXPECT_EQ(scenario.capacity, 10);
  EXPECT_TRUE(scenario.inbox.empty());
  EXPECT_EQ(ParseSmsScenario(json::object()).capacity, 10);
}

TEST(SmsScenario, ReadsEveryKey) {
  const SmsScenario scenario = ParseSmsScenario(json::parse(R"({
    "send": "error", "send_error": 512, "first_reference": 200, "send_delay_ms": 1500,
    "prompt": false, "prompt_delay_ms": 250, "service_centre": "+79001112233", "capacity": 30,
    "inbox": [
      {"index": 30, "sender": "+79161234567", "time": "26/12/13,10:00:00-08", "text": "Hi @ 5"},
      {"index": 2, "status": "STO SENT", "sender": "900", "hex": "4G"}
    ]})"));
  EXPECT_EQ(scenario.send, SmsScenario::SendOutcome::kError);
  EXPECT_EQ(scenario.send_error, 512);
  EXPECT_EQ(scenario.first_reference, 200);
  EXPECT_EQ(scenario.send_delay, std::chrono::milliseconds(1500));
  EXPECT_FALSE(scenario.prompt);
  EXPECT_EQ(scenario.prompt_delay, std::chrono::milliseconds(250));
  EXPECT_EQ(scenario.service_centre, "+79001112233");
  EXPECT_EQ(scenario.capacity, 30);
  ASSERT_EQ(scenario.inbox.size(), 2u);
  const SmsMessage& received = scenario.inbox[0];
  EXPECT_EQ(received.index, 30);
  EXPECT_EQ(received.status, SmsStatus::kRecUnread);
  EXPECT_EQ(received.number, "+79161234567");
  EXPECT_EQ(received.time, "26/12/13,10:00:00-08");
  EXPECT_EQ(received.text, "Hi @ 5");
  EXPECT_FALSE(received.hex.has_value());
  const SmsMessage& stored = scenario.inbox[1];
  EXPECT_EQ(stored.status, SmsStatus::kStoSent);
  EXPECT_EQ(stored.hex, "4G");
  EXPECT_TRUE(stored.time.empty());
}

TEST(SmsScenario, NamesTheBadKey) {
  struct Case {
    const char* section;
    const char* message;
  };
  const Case cases[] = {
      {R"([])", "sms: expected an object"},
      {R"({"sned": "accept"})", "sms.sned: unknown key"},
      {R"({"send": "maybe"})", "sms.send: expected \"accept\", \"error\" or \"silent\""},
      {R"({"send": 1})", "sms.send: expected a string"},
      {R"({"first_reference": 256})", "sms.first_reference: expected 0 to 255, got 256"},
      {R"({"first_reference": 1.5})", "sms.first_reference: expected an integer"},
      {R"({"send_error": 1000})", "sms.send_error: expected 0 to 999"},
      {R"({"send_delay_ms": -1})", "sms.send_delay_ms: expected 0 to"},
      {R"({"prompt_delay_ms": 18446744073709551615})", "sms.prompt_delay_ms: expected 0 to"},
      {R"({"prompt": "yes"})", "sms.prompt: expected true or false"},
      {R"({"service_centre": "+7 900"})", "sms.service_centre: expected digits"},
      {R"({"capacity": 0})", "sms.capacity: expected 1 to 255"},
      {R"({"inbox": {}})", "sms.inbox: expected an array"},
      {R"({"inbox": [7]})", "sms.inbox[0]: expected an object"},
      {R"({"inbox": [{"sender": "1", "time": "26/12/13,10:00:00+12", "text": ""}]})",
       "sms.inbox[0].index: missing"},
      {R"({"capacity": 5, "inbox": [{"index": 6, "sender": "1", "time": "26/12/13,10:00:00+12",
           "text": ""}]})",
       "sms.inbox[0].index: expected 1 to 5, got 6"},
      {R"({"inbox": [{"index": 1, "sender": "1", "time": "26/12/13,10:00:00+12", "text": ""},
                     {"index": 1, "sender": "1", "time": "26/12/13,10:00:00+12", "text": ""}]})",
       "sms.inbox[1].index: index 1 used twice"},
      {R"({"inbox": [{"index": 1, "status": "READ", "sender": "1", "text": ""}]})",
       "sms.inbox[0].status: expected \"REC UNREAD\""},
      {R"({"inbox": [{"index": 1, "time": "26/12/13,10:00:00+12", "text": ""}]})",
       "sms.inbox[0].sender: missing"},
      {R"({"inbox": [{"index": 1, "sender": "1\"2", "time": "26/12/13,10:00:00+12",
           "text": ""}]})",
       "sms.inbox[0].sender: no quotes"},
      {R"({"inbox": [{"index": 1, "sender": "1", "text": ""}]})", "sms.inbox[0].time: missing"},
      {R"({"inbox": [{"index": 1, "sender": "1", "time": "26/12/13 10:00:00+12", "text": ""}]})",
       "sms.inbox[0].time: expected \"yy/MM/dd,hh:mm:ss+zz\""},
      {R"({"inbox": [{"index": 1, "sender": "1", "time": "26/12/13,10:00:00*12", "text": ""}]})",
       "sms.inbox[0].time: expected"},
      {R"({"inbox": [{"index": 1, "status": "STO UNSENT", "sender": "1",
           "time": "26/12/13,10:00:00+12", "text": ""}]})",
       "sms.inbox[0].time: stored messages carry no time stamp"},
      {R"({"inbox": [{"index": 1, "sender": "1", "time": "26/12/13,10:00:00+12"}]})",
       "sms.inbox[0]: give either \"text\" or \"hex\""},
      {R"({"inbox": [{"index": 1, "sender": "1", "time": "26/12/13,10:00:00+12", "text": "",
           "hex": ""}]})",
       "sms.inbox[0]: give either \"text\" or \"hex\""},
      {R"({"inbox": [{"index": 1, "sender": "1", "time": "26/12/13,10:00:00+12",
           "text": "Привет"}]})",
       "sms.inbox[0].text: has characters outside the GSM default alphabet"},
      {R"({"inbox": [{"index": 1, "sender": "1", "time": "26/12/13,10:00:00+12", "text": "",
           "colour": "red"}]})",
       "sms.inbox[0].colour: unknown key"},
  };
  for (const Case& c : cases) {
    try {
      ParseSmsScenario(json::parse(c.section));
      ADD_FAILURE() << "accepted " << c.section;
    } catch (const std::runtime_error& error) {
      EXPECT_THAT(error.what(), HasSubstr(c.message)) << c.section;
    }
  }
}

// A time stamp is checked for its layout only, so that a scenario can hand the
// driver one no network would send.
TEST(SmsScenario, AcceptsImpossibleTimesInTheRightLayout) {
  const SmsScenario scenario = ParseSmsScenario(json::parse(R"({"inbox": [
      {"index": 1, "sender": "12", "time": "99/13/32,25:61:61+99", "text": ""}]})"));
  EXPECT_EQ(scenario.inbox.at(0).time, "99/13/32,25:61:61+99");
}

}  // namespace
}  // namespace modemsim
