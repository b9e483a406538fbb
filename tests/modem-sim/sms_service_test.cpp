#include "tools/modem-sim/sms_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tools/modem-sim/sms_scenario.h"

namespace modemsim {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using json = nlohmann::ordered_json;

constexpr char kCtrlZ = 0x1A;
constexpr char kEscape = 0x1B;

class RecordingSink : public EventSink {
 public:
  void Emit(const nlohmann::ordered_json& event) override { events.push_back(event); }
  std::vector<json> OfKind(const std::string& kind) const {
    std::vector<json> found;
    for (const json& event : events) {
      if (event["event"] == kind) found.push_back(event);
    }
    return found;
  }
  std::vector<json> events;
};

AtCommand Set(std::string name, std::string args) {
  return {std::move(name), AtCommand::Kind::kSet, std::move(args)};
}
AtCommand Read(std::string name) {
  return {std::move(name), AtCommand::Kind::kRead, ""};
}
AtCommand TestForm(std::string name) {
  return {std::move(name), AtCommand::Kind::kTest, ""};
}
AtCommand Action(std::string name) {
  return {std::move(name), AtCommand::Kind::kAction, ""};
}

// The bytes a modem in V1 mode with +CMEE=1 sends for one command line: each
// command's information lines framed by CR LF, then one final result; an error
// ends the line.
std::string V1Bytes(const std::vector<AtReply>& replies) {
  std::string bytes;
  for (const AtReply& reply : replies) {
    if (!reply.info.empty()) {
      bytes += "\r\n";
      for (size_t i = 0; i < reply.info.size(); ++i) {
        bytes += (i ? "\r\n" : "") + reply.info[i];
      }
      bytes += "\r\n";
    }
    if (reply.final == AtReply::Final::kError) {
      return bytes + "\r\n+CMS ERROR: " + std::to_string(reply.cms_error) + "\r\n";
    }
  }
  return bytes + "\r\nOK\r\n";
}

SmsMessage Received(int index, SmsStatus status, std::string text) {
  SmsMessage message;
  message.index = index;
  message.status = status;
  message.number = "+79161234567";
  message.time = "26/12/13,10:00:00+12";
  message.text = std::move(text);
  return message;
}

SmsMessage Stored(int index, SmsStatus status, std::string text) {
  SmsMessage message;
  message.index = index;
  message.status = status;
  message.number = "+79035550101";
  message.text = std::move(text);
  return message;
}

class SmsServiceTest : public ::testing::Test {
 protected:
  SmsService& Service() {
    if (!service_) service_ = std::make_unique<SmsService>(scenario_, sink_);
    return *service_;
  }

  AtReply Do(const AtCommand& command) {
    std::optional<AtReply> reply = Service().Handle(command);
    EXPECT_TRUE(reply.has_value()) << command.name;
    return reply.value_or(AtReply{});
  }

  // Runs a command line, stopping at the first error, and gives its bytes.
  std::string Line(const std::vector<AtCommand>& commands) {
    std::vector<AtReply> replies;
    for (const AtCommand& command : commands) {
      replies.push_back(Do(command));
      if (replies.back().final == AtReply::Final::kError) break;
    }
    return V1Bytes(replies);
  }

  // Types `text` after the prompt; the reply that the last byte brought, if any.
  std::optional<AtReply> Type(std::string_view text) {
    std::optional<AtReply> reply;
    for (size_t i = 0; i < text.size(); ++i) {
      reply = Service().OnTextByte(text[i]);
      if (i + 1 < text.size()) {
        EXPECT_FALSE(reply.has_value()) << "at byte " << i;
      }
    }
    return reply;
  }

  void TextMode(std::string charset) {
    ASSERT_EQ(Do(Set("+CMGF", "1")).final, AtReply::Final::kOk);
    ASSERT_EQ(Do(Set("+CSCS", "\"" + charset + "\"")).final, AtReply::Final::kOk);
  }

  std::vector<int> Indices() {
    std::vector<int> indices;
    AtReply listing = Do(Set("+CMGL", "\"ALL\""));
    for (const std::string& line : listing.info) {
      int index = 0;
      if (std::sscanf(line.c_str(), "+CMGL: %d,", &index) == 1) indices.push_back(index);
    }
    return indices;
  }

  SmsScenario scenario_;
  RecordingSink sink_;
  std::unique_ptr<SmsService> service_;
};

TEST_F(SmsServiceTest, LeavesOtherCommandsToTheModem) {
  EXPECT_FALSE(Service().Handle(Action("+CPAS")).has_value());
  EXPECT_FALSE(Service().Handle(Set("+CNMI", "2,1,0,0,0")).has_value());
  EXPECT_FALSE(Service().OnTextByte('A').has_value());
}

// The replies the driver's modem initialisation waits for, command line by command
// line, with the byte sequence each must end with.
TEST_F(SmsServiceTest, AnswersTheInitialisationSettingsAsTheDriverExpects) {
  struct Case {
    std::vector<AtCommand> line;
    std::string expected_tail;
  };
  const Case cases[] = {
      {{Set("+CSCS", "\"PCCP437\""), Read("+CSCS")}, "\r\n+CSCS: \"PCCP437\"\r\n\r\nOK\r\n"},
      {{Set("+CSMP", "1,167,0,0"), Read("+CSMP")}, "\r\n+CSMP: 1,167,0,0\r\n\r\nOK\r\n"},
      {{Set("+CSDH", "1"), Read("+CSDH")}, "\r\n+CSDH: 1\r\n\r\nOK\r\n"},
      {{Set("+CSMS", "0"), Read("+CSMS")}, "\r\n+CSMS: 1,1,1\r\n\r\n+CSMS: 0,1,1,1\r\n\r\nOK\r\n"},
      {{Set("+CPMS", "\"SM\",\"SM\",\"SM\""), Read("+CPMS")},
       "\r\n+CPMS: 0,10,0,10,0,10\r\n\r\n+CPMS: \"SM\",0,10,\"SM\",0,10,\"SM\",0,10\r\n\r\nOK\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Line(c.line), c.expected_tail) << c.line.front().name;
  }
}

TEST_F(SmsServiceTest, PowersOnInPduModeWithTheModemsCharacterSet) {
  scenario_.service_centre = "+79031234567";
  EXPECT_EQ(Line({Read("+CMGF"), Read("+CSCS"), Read("+CSDH"), Read("+CSCA")}),
            "\r\n+CMGF: 0\r\n\r\n+CSCS: \"PCCP437\"\r\n\r\n+CSDH: 0\r\n"
            "\r\n+CSCA: \"+79031234567\",145\r\n\r\nOK\r\n");
}

TEST_F(SmsServiceTest, ListingHeaderFollowsCsdh) {
  scenario_.inbox = {Received(1, SmsStatus::kRecUnread, "Hello"),
                     Stored(2, SmsStatus::kStoSent, "Sent!!"),
                     Received(3, SmsStatus::kRecRead, "")};
  struct Case {
    std::string csdh;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"1",
       {"+CMGL: 1,\"REC UNREAD\",\"+79161234567\",,\"26/12/13,10:00:00+12\",145,5", "Hello",
        "+CMGL: 2,\"STO SENT\",\"+79035550101\",,,145,6", "Sent!!",
        "+CMGL: 3,\"REC READ\",\"+79161234567\",,\"26/12/13,10:00:00+12\",145,0", ""}},
      {"0",
       {"+CMGL: 1,\"REC READ\",\"+79161234567\",,\"26/12/13,10:00:00+12\"", "Hello",
        "+CMGL: 2,\"STO SENT\",\"+79035550101\",", "Sent!!",
        "+CMGL: 3,\"REC READ\",\"+79161234567\",,\"26/12/13,10:00:00+12\"", ""}},
  };
  TextMode("GSM");
  for (const Case& c : cases) {
    ASSERT_EQ(Do(Set("+CSDH", c.csdh)).final, AtReply::Final::kOk);
    EXPECT_EQ(Do(Set("+CMGL", "\"ALL\"")).info, c.lines) << "CSDH=" << c.csdh;
  }
}

TEST_F(SmsServiceTest, HeaderDetailsCarryTheNumberTypeOfOddSenders) {
  SmsMessage national = Received(1, SmsStatus::kRecRead, "a");
  national.number = "900";
  SmsMessage alphanumeric = Received(2, SmsStatus::kRecRead, "b");
  alphanumeric.number = "Bank";
  scenario_.inbox = {national, alphanumeric};
  TextMode("GSM");
  Do(Set("+CSDH", "1"));
  EXPECT_EQ(Do(Set("+CMGL", "\"REC READ\"")).info,
            (std::vector<std::string>{
                "+CMGL: 1,\"REC READ\",\"900\",,\"26/12/13,10:00:00+12\",129,1", "a",
                "+CMGL: 2,\"REC READ\",\"Bank\",,\"26/12/13,10:00:00+12\",208,1", "b"}));
}

// The driver's own reading of a header: the fields it scans, and nothing after the
// length.
int DriverFieldCount(const std::string& line) {
  int index, year, month, day, hour, minute, second, zone, type, length;
  long long sender;
  char sign, trailing;
  return std::sscanf(line.c_str(),
                     "+CMGL: %d , \" REC UNREAD \" , \" %lld \" , , \" %2d / %2d / %2d , %2d : %2d "
                     ": %2d %c %2d \" , %d , %d %c",
                     &index, &sender, &year, &month, &day, &hour, &minute, &second, &sign, &zone,
                     &type, &length, &trailing);
}

TEST_F(SmsServiceTest, ServesTheDriversMessageCollectionLine) {
  scenario_.inbox = {
      Received(1, SmsStatus::kRecUnread, "T=21$ @home_1"), Received(2, SmsStatus::kRecRead, "old"),
      Stored(3, SmsStatus::kStoUnsent, "draft"), Received(4, SmsStatus::kRecUnread, "ok")};
  // What the initialisation left behind, then the collection line itself.
  Do(Set("+CSDH", "1"));
  const std::string bytes =
      Line({Set("+CMGF", "1"), Set("+CSCS", "\"HEX\""), Set("+CMGL", "\"REC UNREAD\""),
            Set("+CMGD", "0,3"), Read("+CPMS")});
  const std::string first =
      "+CMGL: 1,\"REC UNREAD\",\"+79161234567\",,\"26/12/13,10:00:00+12\",145,13";
  EXPECT_EQ(bytes, "\r\n" + first + "\r\n54" + "3D3231" + "02" + "20" + "00" + "686F6D65" + "11" +
                       "31" +
                       "\r\n+CMGL: 4,\"REC UNREAD\",\"+79161234567\",,"
                       "\"26/12/13,10:00:00+12\",145,2\r\n6F6B\r\n"
                       "\r\n+CPMS: \"SM\",0,10,\"SM\",0,10,\"SM\",0,10\r\n\r\nOK\r\n");
  EXPECT_EQ(DriverFieldCount(first), 12);
  // The listed messages were read, and flag 3 took everything but unread messages.
  EXPECT_THAT(Indices(), IsEmpty());
  ASSERT_EQ(sink_.OfKind("sms_listed").size(), 1u);
  EXPECT_EQ(sink_.OfKind("sms_listed")[0].dump(),
            R"({"event":"sms_listed","status":"REC UNREAD","indices":[1,4]})");
  ASSERT_EQ(sink_.OfKind("sms_deleted").size(), 1u);
  EXPECT_EQ(sink_.OfKind("sms_deleted")[0]["indices"].dump(), "[1,2,3,4]");
}

TEST_F(SmsServiceTest, HexShowsGsmCodes) {
  struct Case {
    std::string text;
    std::string hex;
  };
  const Case cases[] = {
      {"@", "00"},
      {"$", "02"},
      {"_", "11"},
      {"Hello", "48656C6C6F"},
      {"\u00A1", "40"},
      {"\u00A7", "5F"},
      {"\u20AC[", "1B651B3C"},
      {"\u0394\u03A0", "1016"},
  };
  for (const Case& c : cases) {
    scenario_.inbox = {Received(1, SmsStatus::kRecRead, c.text)};
    service_.reset();
    TextMode("HEX");
    Do(Set("+CSDH", "1"));
    const AtReply reply = Do(Set("+CMGL", "\"REC READ\""));
    ASSERT_EQ(reply.info.size(), 2u) << c.hex;
    EXPECT_EQ(reply.info[1], c.hex);
    EXPECT_THAT(reply.info[0], ::testing::EndsWith("," + std::to_string(c.hex.size() / 2)));
  }
}

TEST_F(SmsServiceTest, BodyFollowsTheCharacterSet) {
  SmsMessage text = Received(1, SmsStatus::kRecRead, "@\u00E9\u0394x");
  SmsMessage eight_bit = Received(2, SmsStatus::kRecRead, "");
  eight_bit.hex = "CFF0E8E2E5F2";
  SmsMessage seven_bit = Received(3, SmsStatus::kRecRead, "");
  seven_bit.hex = "0041";
  SmsMessage broken = Received(4, SmsStatus::kRecRead, "");
  broken.hex = "4G1";
  scenario_.inbox = {text, eight_bit, seven_bit, broken};
  struct Case {
    std::string charset;
    std::vector<std::string> bodies;
  };
  const Case cases[] = {
      {"GSM",
       {std::string("\x00\x05\x10x", 4), "CFF0E8E2E5F2",
        std::string("\x00"
                    "A",
                    2),
        "4G1"}},
      {"PCCP437", {"@\x82?x", "CFF0E8E2E5F2", "@A", "4G1"}},
      {"HEX", {"00051078", "CFF0E8E2E5F2", "0041", "4G1"}},
  };
  for (const Case& c : cases) {
    TextMode(c.charset);
    const AtReply reply = Do(Set("+CMGL", "\"REC READ\""));
    std::vector<std::string> bodies;
    for (size_t i = 1; i < reply.info.size(); i += 2)
      bodies.push_back(reply.info[i]);
    EXPECT_EQ(bodies, c.bodies) << c.charset;
  }
}

TEST_F(SmsServiceTest, ListingMarksUnreadMessagesRead) {
  scenario_.inbox = {Received(5, SmsStatus::kRecUnread, "b"),
                     Received(2, SmsStatus::kRecUnread, "a"),
                     Received(7, SmsStatus::kRecRead, "c")};
  TextMode("GSM");
  const AtReply first = Do(Action("+CMGL"));  // without a status: the unread ones
  ASSERT_EQ(first.info.size(), 4u);
  EXPECT_THAT(first.info[0], ::testing::StartsWith("+CMGL: 2,\"REC UNREAD\""));
  EXPECT_THAT(first.info[2], ::testing::StartsWith("+CMGL: 5,\"REC UNREAD\""));
  EXPECT_THAT(Do(Set("+CMGL", "\"REC UNREAD\"")).info, IsEmpty());
  EXPECT_EQ(Do(Set("+CMGL", "\"REC READ\"")).info.size(), 6u);
}

TEST_F(SmsServiceTest, ReadingOneMessageShowsItsDetailsAndMarksItRead) {
  scenario_.service_centre = "+79000000001";
  scenario_.inbox = {Received(3, SmsStatus::kRecUnread, "END"),
                     Stored(4, SmsStatus::kStoUnsent, "x")};
  TextMode("GSM");
  EXPECT_THAT(
      Do(Set("+CMGR", "3")).info,
      ElementsAre("+CMGR: \"REC UNREAD\",\"+79161234567\",,\"26/12/13,10:00:00+12\"", "END"));
  Do(Set("+CSDH", "1"));
  EXPECT_THAT(
      Do(Set("+CMGR", "3")).info,
      ElementsAre("+CMGR: \"REC READ\",\"+79161234567\",,\"26/12/13,10:00:00+12\",145,4,0,0,"
                  "\"+79000000001\",145,3",
                  "END"));
  EXPECT_THAT(
      Do(Set("+CMGR", "4")).info,
      ElementsAre("+CMGR: \"STO UNSENT\",\"+79035550101\",,145,17,0,0,167,\"+79000000001\",145,1",
                  "x"));
  EXPECT_EQ(Do(Set("+CMGR", "5")).cms_error, 321);
}

TEST_F(SmsServiceTest, DeletesByFlag) {
  struct Case {
    std::string args;
    std::vector<int> remaining;
  };
  const Case cases[] = {
      {"2", {1, 3, 4, 5}}, {"2,0", {1, 3, 4, 5}}, {"9", {1, 2, 3, 4, 5}}, {"0,1", {1, 3, 4}},
      {"0,2", {1, 3}},     {"0,3", {1}},          {"99,4", {}},
  };
  for (const Case& c : cases) {
    scenario_.inbox = {Received(1, SmsStatus::kRecUnread, "u"),
                       Received(2, SmsStatus::kRecRead, "r"), Stored(3, SmsStatus::kStoUnsent, "n"),
                       Stored(4, SmsStatus::kStoSent, "s"),
                       Received(5, SmsStatus::kRecUnread, "u")};
    service_.reset();
    TextMode("GSM");
    Do(Set("+CMGR", "5"));  // now read
    EXPECT_EQ(Do(Set("+CMGD", c.args)).final, AtReply::Final::kOk) << c.args;
    EXPECT_EQ(Indices(), c.remaining) << c.args;
  }
}

TEST_F(SmsServiceTest, RefusesIndicesOutsideTheStorage) {
  scenario_.capacity = 10;
  TextMode("GSM");
  EXPECT_EQ(Do(Set("+CMGD", "0")).cms_error, 321);
  EXPECT_EQ(Do(Set("+CMGD", "11")).cms_error, 321);
  EXPECT_EQ(Do(Set("+CMGD", "10")).final, AtReply::Final::kOk);  // empty, still OK
  EXPECT_THAT(sink_.OfKind("sms_deleted"), IsEmpty());
  EXPECT_THAT(Do(TestForm("+CMGD")).info, ElementsAre("+CMGD: (1-10),(0-4)"));
}

TEST_F(SmsServiceTest, StorageCountsFollowDeletions) {
  scenario_.capacity = 25;
  scenario_.inbox = {Received(1, SmsStatus::kRecRead, "a"), Received(2, SmsStatus::kRecUnread, "b"),
                     Received(3, SmsStatus::kRecRead, "c")};
  EXPECT_THAT(Do(Read("+CPMS")).info, ElementsAre("+CPMS: \"SM\",3,25,\"SM\",3,25,\"SM\",3,25"));
  Do(Set("+CMGD", "1"));
  EXPECT_THAT(Do(Read("+CPMS")).info, ElementsAre("+CPMS: \"SM\",2,25,\"SM\",2,25,\"SM\",2,25"));
  Do(Set("+CMGD", "0,1"));
  EXPECT_THAT(Do(Set("+CPMS", "\"SM\"")).info, ElementsAre("+CPMS: 1,25,1,25,1,25"));
  // The broadcast storage holds nothing here; reading from it lists nothing.
  EXPECT_THAT(Do(Set("+CPMS", "\"BM\",\"SM\"")).info, ElementsAre("+CPMS: 0,20,1,25,1,25"));
  EXPECT_THAT(Do(Read("+CPMS")).info, ElementsAre("+CPMS: \"BM\",0,20,\"SM\",1,25,\"SM\",1,25"));
  TextMode("GSM");
  EXPECT_THAT(Do(Set("+CMGL", "\"ALL\"")).info, IsEmpty());
}

// The driver's sending line, after its "ATH; Q0; V1; +CMEE=1;", which the modem
// serves itself.
TEST_F(SmsServiceTest, SendsTheDriversMessageThroughTheCentreItNames) {
  const AtCommand line[] = {Set("+CMGF", "1"), Set("+CSCS", "\"GSM\""), Set("+CSMP", "1,167,0,0"),
                            Set("+CSCA", "\"+79001112233\""), Set("+CMGS", "\"+79161234567\"")};
  for (const AtCommand& command : line) {
    const AtReply reply = Do(command);
    EXPECT_THAT(reply.info, IsEmpty()) << command.name;
    EXPECT_EQ(reply.final, command.name == "+CMGS" ? AtReply::Final::kPrompt : AtReply::Final::kOk)
        << command.name;
  }
  const std::optional<AtReply> reply = Type(std::string("Door open") + kCtrlZ);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(V1Bytes({*reply}), "\r\n+CMGS: 1\r\n\r\nOK\r\n");
  ASSERT_EQ(sink_.OfKind("sms").size(), 1u);
  EXPECT_EQ(sink_.OfKind("sms")[0]["centre"], "+79001112233");
  EXPECT_EQ(sink_.OfKind("sms")[0]["to"], "+79161234567");
}

TEST_F(SmsServiceTest, SendsAfterThePromptAndCountsReferences) {
  scenario_.first_reference = 254;
  TextMode("GSM");
  ASSERT_EQ(Do(Set("+CSCA", "\"+79001112233\"")).final, AtReply::Final::kOk);
  std::vector<std::string> acceptances;
  for (const char* text : {"Alarm @ 5", "second", "third"}) {
    const AtReply prompt = Do(Set("+CMGS", "\"+79161234567\""));
    ASSERT_EQ(prompt.final, AtReply::Final::kPrompt);
    const std::optional<AtReply> reply = Type(std::string(text) + kCtrlZ);
    ASSERT_TRUE(reply.has_value());
    ASSERT_EQ(reply->final, AtReply::Final::kOk);
    acceptances.push_back(V1Bytes({*reply}));
  }
  EXPECT_THAT(acceptances,
              ElementsAre("\r\n+CMGS: 254\r\n\r\nOK\r\n", "\r\n+CMGS: 255\r\n\r\nOK\r\n",
                          "\r\n+CMGS: 0\r\n\r\nOK\r\n"));
  const std::vector<json> sent = sink_.OfKind("sms");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].dump(),
            R"({"event":"sms","to":"+79161234567","centre":"+79001112233","text":"Alarm @ 5",)"
            R"("hex":"416C61726D20402035","reference":254})");
}

TEST_F(SmsServiceTest, OutcomeOfTheMessageFollowsTheScenario) {
  struct Case {
    SmsScenario::SendOutcome outcome;
    AtReply::Final final;
    int cms_error;
    const char* event;
  };
  const Case cases[] = {
      {SmsScenario::SendOutcome::kAccept, AtReply::Final::kOk, -1, "sms"},
      {SmsScenario::SendOutcome::kError, AtReply::Final::kError, 512, "sms_failed"},
      {SmsScenario::SendOutcome::kSilent, AtReply::Final::kNone, -1, "sms_failed"},
  };
  for (const Case& c : cases) {
    scenario_.send = c.outcome;
    scenario_.send_error = 512;
    scenario_.send_delay = std::chrono::milliseconds(3000);
    scenario_.prompt_delay = std::chrono::milliseconds(700);
    service_.reset();
    sink_.events.clear();
    TextMode("GSM");
    const AtReply prompt = Do(Set("+CMGS", "\"+79161234567\""));
    EXPECT_EQ(prompt.final, AtReply::Final::kPrompt);
    EXPECT_EQ(prompt.delay, std::chrono::milliseconds(700));
    const std::optional<AtReply> reply = Type(std::string("hi") + kCtrlZ);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->final, c.final);
    EXPECT_EQ(reply->cms_error, c.cms_error);
    if (c.final == AtReply::Final::kOk) {
      EXPECT_THAT(reply->info, ElementsAre("+CMGS: 1"));
    } else {
      EXPECT_THAT(reply->info, IsEmpty());
    }
    if (c.final != AtReply::Final::kNone) {
      EXPECT_EQ(reply->delay, std::chrono::milliseconds(3000));
    }
    ASSERT_EQ(sink_.events.size(), 1u);
    EXPECT_EQ(sink_.events[0]["event"], c.event);
    EXPECT_EQ(sink_.events[0]["text"], "hi");
  }
}

TEST_F(SmsServiceTest, WithoutThePromptNothingIsAnsweredAndNoTextIsTaken) {
  scenario_.prompt = false;
  TextMode("GSM");
  const AtReply reply = Do(Set("+CMGS", "\"+79161234567\""));
  EXPECT_EQ(reply.final, AtReply::Final::kNone);
  EXPECT_THAT(reply.info, IsEmpty());
  EXPECT_FALSE(Service().OnTextByte(kCtrlZ).has_value());
  EXPECT_THAT(sink_.events, IsEmpty());
}

TEST_F(SmsServiceTest, EscapeAbandonsTheMessage) {
  TextMode("GSM");
  ASSERT_EQ(Do(Set("+CMGS", "\"+79161234567\"")).final, AtReply::Final::kPrompt);
  const std::optional<AtReply> reply = Type(std::string("never") + kEscape);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(V1Bytes({*reply}), "\r\nOK\r\n");
  EXPECT_THAT(sink_.OfKind("sms"), IsEmpty());
  ASSERT_EQ(sink_.OfKind("sms_abandoned").size(), 1u);
  // Text entry is over: further bytes are not taken, and the next message starts afresh
  // with the first reference still unused.
  EXPECT_FALSE(Service().OnTextByte(kCtrlZ).has_value());
  ASSERT_EQ(Do(Set("+CMGS", "\"+79161234567\"")).final, AtReply::Final::kPrompt);
  EXPECT_THAT(Type(std::string("ok") + kCtrlZ)->info, ElementsAre("+CMGS: 1"));
  EXPECT_EQ(sink_.OfKind("sms")[0]["text"], "ok");
}

TEST_F(SmsServiceTest, HexTextIsDecodedFromGsmCodes) {
  TextMode("HEX");
  ASSERT_EQ(Do(Set("+CMGS", "\"+79161234567\"")).final, AtReply::Final::kPrompt);
  const std::optional<AtReply> reply = Type(std::string("48690002116b") + kCtrlZ);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->final, AtReply::Final::kOk);
  const std::vector<json> sent = sink_.OfKind("sms");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["text"], "Hi@$_k");
  EXPECT_EQ(sent[0]["hex"], "343836393030303231313662");
}

TEST_F(SmsServiceTest, RefusesTextThatCannotBeSent) {
  struct Case {
    std::string charset;
    std::string typed;
    int cms_error;
  };
  const Case cases[] = {
      {"HEX", "486", 305},                   // odd count of digits
      {"HEX", "48ZZ", 305},                  // not hexadecimal
      {"HEX", "80", 305},                    // not a 7-bit code
      {"GSM", std::string(161, 'x'), 305},   // longer than one message
      {"GSM", std::string(5000, 'x'), 305},  // far beyond what the modem keeps
      {"HEX", std::string(322, '4'), 305},   // 161 codes
  };
  for (const Case& c : cases) {
    service_.reset();
    sink_.events.clear();
    TextMode(c.charset);
    ASSERT_EQ(Do(Set("+CMGS", "\"+79161234567\"")).final, AtReply::Final::kPrompt);
    const std::optional<AtReply> reply = Type(c.typed + kCtrlZ);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->cms_error, c.cms_error) << c.typed.substr(0, 10);
    ASSERT_EQ(sink_.events.size(), 1u);
    EXPECT_EQ(sink_.events[0]["event"], "sms_failed");
  }
  // The longest message passes.
  service_.reset();
  TextMode("GSM");
  Do(Set("+CMGS", "\"+79161234567\""));
  EXPECT_EQ(Type(std::string(160, 'x') + kCtrlZ)->final, AtReply::Final::kOk);
}

TEST_F(SmsServiceTest, NeedsAServiceCentre) {
  TextMode("GSM");
  ASSERT_EQ(Do(Set("+CSCA", "\"\"")).final, AtReply::Final::kOk);
  EXPECT_THAT(Do(Read("+CSCA")).info, ElementsAre("+CSCA: \"\",129"));
  Do(Set("+CMGS", "\"+79161234567\""));
  EXPECT_EQ(Type(std::string("x") + kCtrlZ)->cms_error, 330);
}

TEST_F(SmsServiceTest, RestartRestoresSettingsButKeepsTheSim) {
  scenario_.service_centre = "+79031234567";
  scenario_.inbox = {Received(1, SmsStatus::kRecUnread, "a"),
                     Received(2, SmsStatus::kRecRead, "b")};
  TextMode("HEX");
  Do(Set("+CSDH", "1"));
  Do(Set("+CSCA", "\"+79990000000\""));
  Do(Set("+CPMS", "\"BM\""));
  Do(Set("+CMGS", "\"+79161234567\""));
  Type(std::string("41") + kCtrlZ);
  Do(Set("+CPMS", "\"SM\""));
  Do(Set("+CMGR", "1"));
  Do(Set("+CMGD", "2"));
  Do(Set("+CMGS", "\"+79161234567\""));
  Type("4142");  // a restart in the middle of the text

  Service().Reset();
  EXPECT_FALSE(Service().OnTextByte(kCtrlZ).has_value());
  EXPECT_EQ(Line({Read("+CMGF"), Read("+CSCS"), Read("+CSDH"), Read("+CSCA"), Read("+CPMS")}),
            "\r\n+CMGF: 0\r\n\r\n+CSCS: \"PCCP437\"\r\n\r\n+CSDH: 0\r\n"
            "\r\n+CSCA: \"+79031234567\",145\r\n"
            "\r\n+CPMS: \"SM\",1,10,\"SM\",1,10,\"SM\",1,10\r\n\r\nOK\r\n");
  TextMode("GSM");
  EXPECT_THAT(Do(Set("+CMGL", "\"ALL\"")).info,
              ElementsAre("+CMGL: 1,\"REC READ\",\"+79161234567\",,\"26/12/13,10:00:00+12\"", "a"));
  Do(Set("+CMGS", "\"+79161234567\""));
  EXPECT_THAT(Type(std::string("x") + kCtrlZ)->info, ElementsAre("+CMGS: 2"));
}

TEST_F(SmsServiceTest, PduModeIsNotSupported) {
  scenario_.inbox = {Received(1, SmsStatus::kRecUnread, "a")};
  ASSERT_EQ(Do(Set("+CMGF", "0")).final, AtReply::Final::kOk);
  EXPECT_EQ(Do(Set("+CMGL", "4")).cms_error, 303);
  EXPECT_EQ(Do(Set("+CMGR", "1")).cms_error, 303);
  EXPECT_EQ(Do(Set("+CMGS", "18")).cms_error, 303);
  // Deleting and the storage state do not depend on the format.
  EXPECT_EQ(Do(Set("+CMGD", "0,4")).final, AtReply::Final::kOk);
  EXPECT_THAT(Do(Read("+CPMS")).info, ElementsAre("+CPMS: \"SM\",0,10,\"SM\",0,10,\"SM\",0,10"));
}

TEST_F(SmsServiceTest, RefusesParametersItDoesNotTake) {
  struct Case {
    AtCommand command;
    int cms_error;
    int cme_error;
  };
  const Case cases[] = {
      {Set("+CMGF", "2"), 302, -1},
      {Set("+CMGF", "1,1"), 302, -1},
      {Action("+CMGF"), 302, -1},
      {Set("+CSDH", "x"), 302, -1},
      {Set("+CSMS", ""), 302, -1},
      {Set("+CSCB", "2"), 302, -1},
      {Set("+CSCA", "+7900"), 302, -1},
      {Set("+CSCA", "\"12a\""), 302, -1},
      {Set("+CPMS", "SM"), 302, -1},
      {Set("+CPMS", "\"SM"), 302, -1},
      {Set("+CPMS", "\"ME\""), 303, -1},
      {Set("+CPMS", "\"SM\",\"BM\""), 303, -1},
      {Set("+CMGD", "1,5"), 302, -1},
      {Set("+CMGD", ""), 302, -1},
      {Read("+CMGD"), 302, -1},
      {Set("+CSMP", "17,256"), 305, -1},
      {Set("+CMGL", "\"NEW\""), 305, -1},
      {Set("+CMGL", "4"), 305, -1},
      {Set("+CMGS", "\"\""), 305, -1},
      {Set("+CMGS", "\"+7916x\""), 305, -1},
      {Set("+CMGS", "\"+79161234567\",abc"), 305, -1},
      {Read("+CMGS"), 302, -1},
      {Set("+CMGR", "x"), 302, -1},
      {Set("+CSCS", "\"UCS2\""), -1, 4},
      {Set("+CSCS", "GSM"), -1, 3},
  };
  TextMode("GSM");
  for (const Case& c : cases) {
    const AtReply reply = Do(c.command);
    EXPECT_EQ(reply.final, AtReply::Final::kError) << c.command.name << "=" << c.command.args;
    EXPECT_EQ(reply.cms_error, c.cms_error) << c.command.name << "=" << c.command.args;
    EXPECT_EQ(reply.cme_error, c.cme_error) << c.command.name << "=" << c.command.args;
  }
  // None of them changed a setting.
  EXPECT_EQ(Line({Read("+CMGF"), Read("+CSCS"), Read("+CSMP"), Read("+CPMS")}),
            "\r\n+CMGF: 1\r\n\r\n+CSCS: \"GSM\"\r\n\r\n+CSMP: 17,167,0,0\r\n"
            "\r\n+CPMS: \"SM\",0,10,\"SM\",0,10,\"SM\",0,10\r\n\r\nOK\r\n");
}

TEST_F(SmsServiceTest, KeepsOmittedTextModeParameters) {
  EXPECT_EQ(Line({Set("+CSMP", ",,0,8"), Read("+CSMP"), Set("+CSMP", "49"), Read("+CSMP")}),
            "\r\n+CSMP: 17,167,0,8\r\n\r\n+CSMP: 49,167,0,8\r\n\r\nOK\r\n");
  EXPECT_EQ(Line({Set("+CSCB", "1"), Read("+CSCB"), Set("+CSCB", "0,\"0-5\""), Read("+CSCB")}),
            "\r\n+CSCB: 1,\"\",\"\"\r\n\r\n+CSCB: 0,\"0-5\",\"\"\r\n\r\nOK\r\n");
}

}  // namespace
}  // namespace modemsim
