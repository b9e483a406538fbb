// ProcessCommand: the job that runs, the result, the job log, the request number.
#include "dialvane/core/process_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialvane/serial/job_stop.h"

namespace dialvane {
namespace {

// Records which jobs ran, with their arguments, and everything written to the log.
struct Recorder {
  // One entry for each job call. Each job lambda builds the entry from its parsed fields, so a
  // row's expected string checks both which job ran and the values the parser produced.
  std::vector<std::string> runs;
  std::string log;
  // Holds context.request() as each job saw it, so a test can check that every job receives the
  // request number of its own command.
  std::vector<uint32_t> request_numbers_seen;

  // Appends "<job>" to the log, so the expected "<job>" + kNewRecordText shows that the job ran
  // before the processor wrote its record-closing bytes.
  void Ran(const JobContext& context, std::string what) {
    runs.push_back(std::move(what));
    request_numbers_seen.push_back(context.request());
    log += "<job>";
  }

  CommandProcessor Processor() {
    CommandJobs jobs;
    // The station is optional and an absent one is printed as "-". In the table, "(Pump)" arrives
    // as "Pump" with the parentheses stripped.
    jobs.get_history = [this](JobContext& c, const GetHistoryJob& j) {
      Ran(c, "GetHistory " + std::to_string(j.phone) + " " + j.station.value_or("-") + " " +
                 std::to_string(j.connect_attempts) + " " + std::to_string(j.tries_per_segment));
    };
    // The row with an empty attempts field expects 3, so an empty field gives three loader
    // attempts. The file name keeps its inner blank ("a b.hex").
    jobs.load_to = [this](JobContext& c, const LoadToJob& j) {
      Ran(c, "LoadTo " + std::to_string(j.phone) + " " + std::to_string(j.loader_attempts) + " " +
                 j.file_name);
    };
    // The text is everything after the second separator, commas included: "hi, there" arrives
    // whole.
    jobs.send_to = [this](JobContext& c, const SendToJob& j) {
      Ran(c, "SendTo " + std::to_string(j.destination) + " " + std::to_string(j.service_centre) +
                 " " + j.text);
    };
    // The text keeps its written form, and the byte count is 4 for "AB[0D 0a]": A, B and the two
    // bracketed hex bytes, read in either letter case. An empty wait field gives 5000.
    jobs.call_to = [this](JobContext& c, const CallToJob& j) {
      Ran(c, "CallTo " + std::to_string(j.phone) + " " + std::to_string(j.wait_ms) + " " + j.text +
                 " " + std::to_string(j.bytes.size()));
    };
    jobs.get_messages = [this](JobContext& c) { Ran(c, "GetMessages"); };
    jobs.init_modem = [this](JobContext& c) { Ran(c, "InitModem"); };
    jobs.select_port = [this](JobContext& c, const SelectPortJob& j) {
      Ran(c, "SelectPort " + std::to_string(j.port_index));
    };
    // Every log write from the jobs and from the processor itself lands, in order, in this
    // Recorder's log string. The services' first member is left null.
    return CommandProcessor(std::move(jobs),
                            JobServices{nullptr, [this](std::string_view bytes) { log += bytes; }});
  }
};

// A newline followed by byte 0x01, built with an explicit length. Every processed command's log
// ends with it, whether the job ran, was missing or was stopped.
const std::string kNewRecordText("\n\x01", 2);

// Each row runs on a fresh Recorder and processor, so a row's job, its log and its result cannot
// leak into the next row.
TEST(ProcessCommand, RunsTheRecognisedJobThenStartsANewLogRecord) {
  struct Row {
    const char* text;
    uint8_t source;
    const char* run;
  };
  // "COM3:" reaches the job as port index 2. Init Modem and Select Port are accepted from sources
  // 1 and 7, and the rejected table shows Select Port refused from source 0.
  const Row rows[] = {
      {"Get History from +79161234567 (Pump) , 5 , 2", 0, "GetHistory 79161234567 Pump 5 2"},
      {"Load to +79161234567 , , a b.hex", 0, "LoadTo 79161234567 3 a b.hex"},
      {"Send to +79161234567 , +79168880000 , hi, there", 0,
       "SendTo 79161234567 79168880000 hi, there"},
      {"Call to +79161234567 , , AB[0D 0a]", 0, "CallTo 79161234567 5000 AB[0D 0a] 4"},
      {"Get messages", 0, "GetMessages"},
      {"Init Modem", 1, "InitModem"},
      {"Select Port COM3:", 1, "SelectPort 2"},
      {"Select Port COM3:", 7, "SelectPort 2"},  // every source but 0 is the operator
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    Recorder recorder;
    EXPECT_EQ(recorder.Processor().ProcessCommand(row.text, 5, row.source, 0), 1);
    EXPECT_EQ(recorder.runs, std::vector<std::string>{row.run});
    EXPECT_EQ(recorder.log, "<job>" + kNewRecordText);
  }
}

TEST(ProcessCommand, RejectedCommandsRunNothingAndLogNothing) {
  // The message text here is 161 characters long, and the processor rejects it.
  const std::string too_long_sms = "Send to +79161234567 , +79168880000 , " + std::string(161, 'x');
  struct Row {
    const char* text;
    uint8_t source;
  };
  // Each row fails in parsing or validation: an unaccepted phone number, overlong text, a stray
  // "]", a half-written hex byte, Select Port from source 0, COM0, zero loader attempts, and empty
  // text.
  const Row rows[] = {
      {"Get History from +9999999999", 0},
      {too_long_sms.c_str(), 0},
      {"Call to +79161234567 , 3000 , AB]", 0},
      {"Call to +79161234567 , 3000 , AB[0D 0", 1},
      {"Select Port COM3:", 0},
      {"Select Port COM0:", 1},
      {"Load to +79161234567 , 0 , x.hex", 0},
      {"", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    Recorder recorder;
    EXPECT_EQ(recorder.Processor().ProcessCommand(row.text, 5, row.source, 0), 0);
    EXPECT_TRUE(recorder.runs.empty());
    EXPECT_EQ(recorder.log, "");
  }
  Recorder recorder;
  // A null text pointer is treated like empty text: it returns 0 and writes no log.
  EXPECT_EQ(recorder.Processor().ProcessCommand(nullptr, 5, 1, 0), 0);
  EXPECT_EQ(recorder.log, "");
}

TEST(ProcessCommand, EachJobGetsItsOwnCommandsRequestNumber) {
  Recorder recorder;
  CommandProcessor processor = recorder.Processor();
  EXPECT_EQ(processor.ProcessCommand("Init Modem", 0xC0FFEE, 0, 0), 1);
  EXPECT_EQ(recorder.request_numbers_seen, std::vector<uint32_t>{0xC0FFEE});

  // A rejected command runs nothing, and leaves nothing behind for the next one.
  EXPECT_EQ(processor.ProcessCommand("Init Modem please", 77, 0, 0), 0);
  // The rejected command's request number, 77, never reaches a job.
  EXPECT_EQ(recorder.request_numbers_seen, std::vector<uint32_t>{0xC0FFEE});

  EXPECT_EQ(processor.ProcessCommand("Get messages", 0, 0, 0), 1);
  // Request number 0 is passed through like any other.
  EXPECT_EQ(recorder.request_numbers_seen, (std::vector<uint32_t>{0xC0FFEE, 0}));
}

TEST(ProcessCommand, AJobMissingFromTheBuildSaysSoInTheLogAndIsAnsweredAsNotTaken) {
  std::string log;
  // An empty CommandJobs leaves every job unset. The processor then writes the notice and closes
  // the record itself, and returns 0.
  CommandProcessor processor(CommandJobs{},
                             JobServices{nullptr, [&](std::string_view bytes) { log += bytes; }});
  // A monitor told 1 would wait for the job's reports, which never come.
  EXPECT_EQ(processor.ProcessCommand("Get messages", 1, 0, 0), 0);
  EXPECT_EQ(log, "< GetMessages is not available in this build >" + kNewRecordText);
}

// A stop request ends a job at its next wait by throwing through it: the command is
// answered as not taken, its record says why and is closed, and the processor goes on.
TEST(ProcessCommand, AJobEndedByAStopIsLoggedAsStoppedAndAnsweredAsNotTaken) {
  std::string log;
  CommandJobs jobs;
  jobs.init_modem = [&](JobContext& context) {
    context.Log("Init Modem  ...  ");
    // The processor catches JobStopped, appends kJobStoppedText after whatever the job had already
    // logged, closes the record, and returns 0.
    throw JobStopped{};
  };
  jobs.get_messages = [&](JobContext& context) { context.Log("Get Messages"); };
  CommandProcessor processor(std::move(jobs),
                             JobServices{nullptr, [&](std::string_view bytes) { log += bytes; }});
  EXPECT_EQ(processor.ProcessCommand("Init Modem", 1, 0, 0), 0);
  EXPECT_EQ(log, "Init Modem  ...  " + std::string(kJobStoppedText) + kNewRecordText);
  log.clear();
  // After a stop, the same processor still runs the next command normally.
  EXPECT_EQ(processor.ProcessCommand("Get messages", 1, 0, 0), 1);
  EXPECT_EQ(log, "Get Messages" + kNewRecordText);
}

}  // namespace
}  // namespace dialvane
