// The driver's status: which job-log writes are result tokens, how each command shows
// as a job, the facts the file gets for every state of the modem and the jobs, and the
// lines `--status` makes of them again.
#include "dialvane/driver/driver_status.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/cp1251.h"
#include "common/local_timestamp.h"
#include "dialvane/core/command_language.h"
#include "dialvane/driver/driver_status_report.h"
#include "dialvane/driver/job_summary.h"

namespace dialvane {
namespace {

using common::StatusLine;
using nlohmann::json;
// Facts compared with their keys in the order the file has them.
using Ordered = nlohmann::ordered_json;
using ::testing::ElementsAre;

// Going by the cases, a token is either exactly "OK" or a write that opens with "< ", closes with
// ">" and has only blanks after that. A lone bracket, "<>" and text in front of the bracket do not
// count.
TEST(ResultTokens, OneWriteInAngleBracketsOrTheBareOkOfASentMessage) {
  struct Case {
    std::string bytes;
    bool token;
  };
  const Case cases[] = {
      {"< OK >", true},
      {"< busy >           ", true},  // the blanks belong to it
      {"< modem error #11 >", true},
      {"< fatal error: program too big >", true},
      {"OK", true},  // "Send to" when the network took the message
      {"<>", false},
      {"<", false},  // a station's bytes are echoed one at a time
      {">", false},
      {"OK.", false},
      {"\n\nAborted by time out.", false},
      {"Call to +79161234567  ...  ", false},
      {"\n\nReceived:    < x >", false},
      {"   ", false},
      {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsResultToken(c.bytes), c.token) << '"' << c.bytes << '"';

  // The tap keeps the last write that was a token. Later non-tokens, including a lone "<", leave
  // it in place, and Reset empties it.
  ResultTokenTap tap;
  for (const char* write : {"Call to +79161234567  ...  ", "< connected >      ",
                            "\n\nTransmitted: AB", "<", "\n\nAborted remotely.   "})
    tap.See(write);
  EXPECT_EQ(tap.last(), "< connected >      ");
  tap.Reset();
  EXPECT_EQ(tap.last(), "");
}

// Recognises the text as an operator command, so Select Port is accepted. A std::monostate job
// gives an empty summary; the EXPECT_TRUE above has already failed in that case.
JobSummary SummaryOfCommand(const std::string& text) {
  const Recognition recognition = RecogniseCommand(text, CommandSource::kOperator);
  EXPECT_TRUE(recognition.recognised()) << text;
  return std::visit(
      [](const auto& job) -> JobSummary {
        if constexpr (std::is_same_v<std::decay_t<decltype(job)>, std::monostate>) {
          return {};
        } else {
          return SummaryOf(job);
        }
      },
      recognition.job);
}

// The station is trimmed of the blanks inside its parentheses, and only the commands that carry a
// number show one. Select Port shows the COM number (12), not the port index.
TEST(JobSummaries, EveryCommandShowsItsKindAndWhomItIsFor) {
  struct Case {
    std::string command;
    JobSummary summary;
  };
  const Case cases[] = {
      {"Call to +79161234567 ( Pump 3 ) , 3000 , #STATE[0D 0A]",
       {"Call to", "+79161234567", "Pump 3", 0}},
      {"Call to +79161234567 , , x", {"Call to", "+79161234567", "", 0}},
      {"Get History from +79161230024 (Pump 7) , 3 , 2",
       {"Get History", "+79161230024", "Pump 7", 0}},
      {"Load to +79161230101 , 3 , pump7.hex", {"Load to", "+79161230101", "", 0}},
      {"Send to +79161234567 , +79000000000 , Pressure", {"Send to", "+79161234567", "", 0}},
      {"Get messages", {"Get messages", "", "", 0}},
      {"Init Modem", {"Init Modem", "", "", 0}},
      {"Select Port COM12:", {"Select Port", "", "", 12}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SummaryOfCommand(c.command), c.summary) << c.command;
}

using Clock = std::chrono::system_clock;
using namespace std::chrono_literals;

// Expected times are formatted by the same function that writes the facts, so they match whatever
// the local time zone is.
std::string Stamp(Clock::time_point time) {
  return common::LocalTimestamp(time);
}

TEST(DriverStatusFacts, TheModemTheJobInHandAndTheLastJobOfEachKind) {
  // A fixed instant keeps every stamp reproducible.
  const Clock::time_point t0 = Clock::from_time_t(1777626184);
  DriverStatus status;
  status.port_number = 3;
  status.modem = ModemCondition::kInCall;
  // The facts below have no "modem_error" key, because the modem is in a call rather than failed.
  status.modem_error = "left over";  // only a failed modem shows its error
  // The station is stored as Windows-1251 bytes and comes out of the facts as UTF-8 "Насос 3".
  status.job = JobSummary{"Call to", "+79161234567", common::Utf8ToCp1251("Насос 3"), 0};
  status.job_started = t0 + std::chrono::seconds(9);
  RecordFinishedJob(status, {{"Select Port", "", "", 3}, "< OK >", t0});
  RecordFinishedJob(status, {{"Get messages", "", "", 0}, "< no messages >", t0 + 1s});
  RecordFinishedJob(status, {{"Call to", "+79000000002", "", 0}, "< busy >           ", t0 + 2s});
  // The later one of a kind takes the earlier one's place.
  RecordFinishedJob(status, {{"Get messages", "", "", 0}, "< done >", t0 + 3s});

  // The keys come in a fixed order, and the port name is "COM" plus its number. "last_job" is the
  // most recent finish. "earlier_jobs" runs newest first and holds at most one job per kind, so
  // the earlier "Get messages" is gone.
  const nlohmann::ordered_json facts = DriverStatusFacts(status, "/dev/ttyUSB0");
  EXPECT_EQ(
      facts.dump(),
      Ordered(
          {{"port", {{"number", 3}, {"name", "COM3"}, {"address", "/dev/ttyUSB0"}}},
           {"modem", "in a call"},
           {"job",
            {{"kind", "Call to"},
             {"number", "+79161234567"},
             {"station", "Насос 3"},
             {"started", Stamp(t0 + 9s)}}},
           {"last_job",
            {{"kind", "Get messages"}, {"result", "< done >"}, {"ended", Stamp(t0 + 3s)}}},
           {"earlier_jobs",
            {{{"kind", "Call to"},
              {"number", "+79000000002"},
              {"result", "< busy >           "},
              {"ended", Stamp(t0 + 2s)}},
             {{"kind", "Select Port"}, {"port", 3}, {"result", "< OK >"}, {"ended", Stamp(t0)}}}}})
          .dump())
      << facts.dump(2);

  // The facts go through text and back, as `--status` reads them from the file. The lines drop the
  // result's trailing blanks ("< busy >") and show Select Port's port as "COM3".
  EXPECT_THAT(
      DescribeDriverStatus(json::parse(facts.dump())),
      ElementsAre(StatusLine{"port", "COM3 (/dev/ttyUSB0)"}, StatusLine{"modem", "in a call"},
                  StatusLine{"job", "Call to +79161234567 (Насос 3), since " +
                                        common::DisplayTime(Stamp(t0 + 9s))},
                  StatusLine{"last", "Get messages ended < done > at " +
                                         common::DisplayTime(Stamp(t0 + 3s))},
                  StatusLine{"earlier", "Call to +79000000002 ended < busy > at " +
                                            common::DisplayTime(Stamp(t0 + 2s))},
                  StatusLine{"earlier", "Select Port COM3 ended < OK > at " +
                                            common::DisplayTime(Stamp(t0))}));
}

TEST(DriverStatusFacts, AFreshDriverAndAFailedModem) {
  DriverStatus fresh;
  // Port 300 is still named COM300. An empty address becomes null, which the lines show as "(no
  // device)".
  fresh.port_number = 300;  // leads nowhere
  nlohmann::ordered_json facts = DriverStatusFacts(fresh, "");
  EXPECT_EQ(facts.dump(),
            Ordered({{"port", {{"number", 300}, {"name", "COM300"}, {"address", nullptr}}},
                     {"modem", "not open"},
                     {"job", nullptr},
                     {"last_job", nullptr},
                     {"earlier_jobs", Ordered::array()}})
                .dump());
  // An empty "earlier_jobs" array gives no "earlier" line.
  EXPECT_THAT(DescribeDriverStatus(json::parse(facts.dump())),
              ElementsAre(StatusLine{"port", "COM300 (no device)"}, StatusLine{"modem", "not open"},
                          StatusLine{"job", "none"}, StatusLine{"last", "none"}));

  DriverStatus failed;
  failed.port_number = 1;
  failed.modem = ModemCondition::kFailed;
  failed.modem_error = "< modem error #11 >";
  // An empty result is shown as "ended without a result". "modem_error" appears only because the
  // modem is failed.
  RecordFinishedJob(failed, {{"Send to", "+79161234567", "", 0}, "", Clock::now()});
  facts = DriverStatusFacts(failed, "rfc2217://127.0.0.1:7000");
  EXPECT_EQ(facts["modem"], "failed");
  EXPECT_EQ(facts["modem_error"], "< modem error #11 >");
  const std::vector<StatusLine> lines = DescribeDriverStatus(json::parse(facts.dump()));
  // The four lines are port, modem, job ("none") and last.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], (StatusLine{"modem", "failed: < modem error #11 >"}));
  EXPECT_THAT(lines[3].text, ::testing::StartsWith("Send to +79161234567 ended without a result"));
}

}  // namespace
}  // namespace dialvane
