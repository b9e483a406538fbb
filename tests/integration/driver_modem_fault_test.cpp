// The driver binary when its modem or the line under a call goes wrong: a modem that
// falls silent, sends garbage or changes its rate after a good start, DSR lost in the
// middle of a call, the line lost in the middle of a loader frame, and the RFC 2217
// connection closed under a call. The real driver under monitor-sim, with modem-sim
// behind its port, at a twentieth of the time; each fault must end as a report the
// monitor receives and a token in the job log, or as the driver's fatal end.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/modem_sim_process.h"
#include "support/program_files.h"
#include "tests/integration/driver_run.h"
#include "tests/integration/driver_workspace.h"
#include "tests/integration/json_events.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::Blocks;
using testing_support::DriverWorkspace;
using testing_support::EventsOfKind;
using testing_support::Hex;
using testing_support::MonitorRun;
using testing_support::NumberAndValue;
using testing_support::RunUnderMonitor;

constexpr double kTimeScale = 0.05;
constexpr char kStation[] = "+79161234567";

std::string CallResultHex(std::uint32_t code) {
  return Hex(NumberAndValue(kStation, code));
}

// A call data record: the result record with the code, the text as written, the bytes.
std::string CallDataHex(std::uint32_t code, const std::string& text, const std::string& received) {
  return CallResultHex(code) + Hex(text) + "00" + Hex(received) + "00";
}

// modem-sim's fill pattern: "ABC...XYZ" over and over.
std::string Fill(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>('A' + i % 26);
  return bytes;
}

class DriverModemFaultTest : public ::testing::Test {
 protected:
  // A fresh driver workspace and modem-sim with `scenario`, mapped as COM1.
  void StartModem(const json& scenario) {
    NewWorkspace();
    StartModemInWorkspace(scenario);
  }
  void NewWorkspace() {
    modem_.reset();
    workspace_ = std::make_unique<DriverWorkspace>(kTimeScale);
  }
  void StartModemInWorkspace(const json& scenario) {
    modem_ = std::make_unique<dialvane::testing::ModemSimProcess>(scenario);
    ASSERT_FALSE(modem_->address().empty());
    workspace_->WriteConfig(1, {"COM1=" + modem_->address()});
  }
  std::string JobLog() const { return workspace_->ReadHistory("000000.mdh"); }

  // The job log holds `texts` in this order.
  void ExpectInOrder(const std::vector<std::string>& texts) const {
    const std::string log = JobLog();
    std::size_t at = 0;
    for (const std::string& text : texts) {
      const std::size_t found = log.find(text, at);
      ASSERT_NE(found, std::string::npos) << "\"" << text << "\" after " << at << " in\n" << log;
      at = found + text.size();
    }
  }

  // How modem-sim's calls ended, in order ("dtr", "station", ...).
  std::vector<std::string> HangUps(const std::vector<json>& events) const {
    std::vector<std::string> by;
    for (const json& e : EventsOfKind(events, "hangup"))
      by.push_back(e["by"]);
    return by;
  }

  std::unique_ptr<DriverWorkspace> workspace_;
  std::unique_ptr<dialvane::testing::ModemSimProcess> modem_;
};

TEST_F(DriverModemFaultTest, AModemThatGoesWrongAfterAGoodStartCostsEachCallCodeOne) {
  // The first call goes through; from the second dial on the modem is at fault. The
  // driver cannot tell a deaf modem from a network that does not answer: the dial
  // runs into its minute, the monitor gets code 1, and a call the modem made all the
  // same is hung up by DTR. A modem at another rate is found again by "Init Modem"
  // (its walk through the line settings), and the next call goes through; a modem
  // that stays silent or garbled fails that walk, as a silent one does at the start.
  struct Case {
    const char* what;
    json fault;
    bool call_made;   // modem-sim carried out the second dial, so a call stood
    bool init_again;  // then "Init Modem" and a third call
  };
  const Case cases[] = {
      {"silent", {{"fault", "silent"}, {"from_dial", 2}}, false, false},
      {"garbage", {{"fault", "garbage"}, {"from_dial", 2}}, true, false},
      {"another rate", {{"fault", "rate"}, {"from_dial", 2}, {"ipr", 9600}}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(
        StartModem({{"modem", {{"faults", {c.fault}}}},
                    {"numbers",
                     {{kStation,
                       {{"result", "CONNECT 9600"},
                        {"delay_ms", 200},
                        {"station", {{"answer", "OK-A"}, {"then", "hang_up"}}}}}}}}));
    const std::string call = std::string("command Call to ") + kStation + " , 3000 , AB";
    std::vector<std::string> steps = {"-e", call, "-e", call, "-e", "command Get messages"};
    if (c.init_again) steps.insert(steps.end(), {"-e", "command Init Modem", "-e", call});
    steps.insert(steps.end(), {"-e", "exit"});
    const MonitorRun run = RunUnderMonitor(*workspace_, steps);
    ASSERT_EQ(run.code, 0) << run.errors;

    std::vector<std::string> expected = {CallDataHex(6, "AB", "OK-A"), CallResultHex(1)};
    std::vector<std::string> hangups = {"station"};
    if (c.call_made) hangups.push_back("dtr");
    if (c.init_again) {
      expected.push_back(CallDataHex(6, "AB", "OK-A"));
      hangups.push_back("station");
    }
    std::vector<std::string> got;
    for (const json& block : Blocks(run.events, "CallResults"))
      got.push_back(block["hex"]);
    EXPECT_EQ(got, expected);
    // The inbox is read well before the fault and fails after it: the driver's own polls
    // and the command each end in the listing's time-out, reported as a warning.
    std::size_t results = 0;
    std::size_t warnings_before = 0;
    std::size_t warnings_after = 0;
    for (const json& e : EventsOfKind(run.events, "block")) {
      if (e["name"] == "CallResults") ++results;
      if (e["name"] == "SMSGettingWarning") ++(results < 2 ? warnings_before : warnings_after);
    }
    EXPECT_EQ(warnings_before, 0u);
    EXPECT_GE(warnings_after, 1u);
    EXPECT_TRUE(Blocks(run.events, "SMSGettingError").empty());
    std::vector<std::string> log = {"Call to +79161234567  ...  < connected >      ",
                                    "Call to +79161234567  ...  < modem error #3 >",
                                    "Get Messages  ...  < modem error #3 >"};
    if (c.init_again) {
      log.insert(log.end(), {"Init Modem  ...  < OK >", "< connected >      "});
      EXPECT_EQ(Blocks(run.events, "ModemStatusOK").size(), 2u);
    }
    ExpectInOrder(log);
    EXPECT_EQ(HangUps(modem_->Finish()), hangups);
  }
}

TEST_F(DriverModemFaultTest, DsrLostInTheMiddleOfACallEndsItWithWhatCameBeforeAndHangsUp) {
  // DSR goes off after 1000 of the station's 3000 bytes; the station goes on sending
  // and keeps the line. The driver takes the loss as the end of the answer (code 6)
  // with exactly the bytes that came while DSR was on, and hangs up; the next call to
  // the same station is whole again.
  ASSERT_NO_FATAL_FAILURE(
      StartModem({{"numbers",
                   {{kStation,
                     {{"result", "CONNECT 9600"},
                      {"delay_ms", 200},
                      {"station", {{"answer_fill", 3000}, {"then", "keep"}}},
                      {"faults", {{{"fault", "dsr_off"}, {"after_bytes", 1000}}}}}}}}}));
  const std::string call = std::string("command@5 Call to ") + kStation + " , 20000 , AB";
  const MonitorRun run = RunUnderMonitor(*workspace_, {"-e", call, "-e", call, "-e", "exit"});
  ASSERT_EQ(run.code, 0) << run.errors;
  const std::vector<json> results = Blocks(run.events, "CallResults");
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0]["hex"], CallDataHex(6, "AB", Fill(1000)));
  EXPECT_EQ(results[1]["hex"], CallDataHex(7, "AB", Fill(3000)));
  ExpectInOrder({"Call to +79161234567  ...  < connected >      ", "Aborted remotely.   ",
                 "Call to +79161234567  ...  < connected >      ", "Aborted by time out."});
  EXPECT_EQ(HangUps(modem_->Finish()), (std::vector<std::string>{"dtr", "dtr"}));
}

TEST_F(DriverModemFaultTest, ALineLostInTheMiddleOfALoadEndsItAsDisconnected) {
  // A load ends at once as "link disconnected", whichever line goes: the classic
  // station hanging up in the middle of frame 2 (DCD and DSR), DSR alone while the
  // driver sends frame 1, or DSR alone once a new-type station has announced itself.
  // The monitor hears nothing of a load; the next load of the same program goes
  // through, the hang-up having left the modem ready.
  struct Case {
    const char* what;
    json loader;
    json line_faults;
    std::vector<std::string> first_load;  // in the job log, in order
    std::vector<std::string> second_load;
    const char* first_hang_up;
  };
  const std::vector<std::string> classic_done = {"Begin attempt #1  ...  < done >",
                                                 "Loading completed."};
  const Case cases[] = {
      {"the station hangs up after 100 bytes of frame 2",
       {{"type", "classic"}, {"faults", {{{"fault", "drop"}, {"frame", 2}, {"after_bytes", 100}}}}},
       json::array(),
       {"Begin attempt #1  ...  < fatal error: link disconnected >"},
       classic_done,
       "station"},
      {"DSR goes off once frame 1 is asked for",
       {{"type", "classic"}},
       {{{"fault", "dsr_off"}, {"after_bytes", 2}}},
       {"Begin attempt #1  ...  < fatal error: link disconnected >"},
       classic_done,
       "dtr"},
      {"DSR goes off once a new-type station has announced itself",
       {{"type", "new"}, {"version", 0}},
       {{{"fault", "dsr_off"}, {"after_bytes", 14}}},  // Ctrl-C and "Loader, v1.1."
       {"< stopped: new type loader reply detected >",
        "Begin new type loading  ...  < fatal error: link disconnected >"},
       {"Begin new type loading  ...  < done >", "Loading completed."},
       "dtr"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NewWorkspace();
    const std::filesystem::path received = workspace_->config().parent_path() / "received.bin";
    const std::vector<std::uint8_t> image = testing_support::ProgramImageBytes(0xEE00, 0);
    std::ofstream(workspace_->start_directory() / "program.hex", std::ios::binary)
        << testing_support::IntelHexText(image, 0xEE00);
    json loader = c.loader;
    loader["received"] = received.string();
    ASSERT_NO_FATAL_FAILURE(StartModemInWorkspace({{"numbers",
                                                    {{kStation,
                                                      {{"result", "CONNECT 9600"},
                                                       {"delay_ms", 200},
                                                       {"station", {{"loader", loader}}},
                                                       {"faults", c.line_faults}}}}}}));

    const std::string load = std::string("command Load to ") + kStation + " , 3 , program.hex";
    const MonitorRun run = RunUnderMonitor(*workspace_, {"-e", load, "-e", load, "-e", "exit"});
    ASSERT_EQ(run.code, 0) << run.errors;
    for (const char* name : {"CallResults", "Connection", "Exchange"})
      EXPECT_TRUE(Blocks(run.events, name).empty()) << name;
    std::vector<std::string> log = {
        "Load to +79161234567, 3, program.hex  ...  < connected >      "};
    log.insert(log.end(), c.first_load.begin(), c.first_load.end());
    log.insert(log.end(), {"Loading aborted ( fatal error ).",
                           "Load to +79161234567, 3, program.hex  ...  < connected >      "});
    log.insert(log.end(), c.second_load.begin(), c.second_load.end());
    ExpectInOrder(log);
    std::ifstream in(received, std::ios::binary);
    EXPECT_EQ(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {}), image)
        << "the second load stored the program";
    const std::vector<std::string> hangups = HangUps(modem_->Finish());
    ASSERT_FALSE(hangups.empty());
    EXPECT_EQ(hangups.front(), c.first_hang_up);
  }
}

TEST_F(DriverModemFaultTest, AConnectionClosedUnderACallEndsTheDriverAndAFreshStartServes) {
  // The RFC 2217 server closes the connection after 1000 bytes of the answer. Every
  // later request on the port fails, as on a port that vanished: a failing system call
  // ends the driver with its fatal text and exit code 1, and the monitor's command is
  // never answered. Started again on the same configuration, the driver opens the port
  // afresh and serves the next call.
  ASSERT_NO_FATAL_FAILURE(
      StartModem({{"numbers",
                   {{kStation,
                     {{"result", "CONNECT 9600"},
                      {"delay_ms", 200},
                      {"station", {{"answer_fill", 3000}, {"then", "keep"}}},
                      {"faults", {{{"fault", "disconnect"}, {"after_bytes", 1000}}}}}}}}}));
  const std::string call = std::string("command@5 Call to ") + kStation + " , 20000 , AB";
  const MonitorRun run = RunUnderMonitor(*workspace_, {"-e", call, "-e", "exit"}, 60s);
  EXPECT_EQ(run.code, 1) << "the command was answered:\n" << run.errors;
  const std::vector<json> exits = EventsOfKind(run.events, "exit");
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(exits[0]["code"], 1);
  // Which call fails first depends on where the port thread was; each has its text.
  EXPECT_TRUE(
      std::regex_search(run.errors, std::regex(R"((^|\n)Dialvane: \S.* failure( #\d+)?\n)")))
      << run.errors;
  EXPECT_EQ(Blocks(run.events, "Exchange").size(), 1u);
  EXPECT_TRUE(Blocks(run.events, "CallResults").empty());

  const MonitorRun again = RunUnderMonitor(*workspace_, {"-e", call, "-e", "exit"});
  ASSERT_EQ(again.code, 0) << again.errors;
  const std::vector<json> results = Blocks(again.events, "CallResults");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["hex"], CallDataHex(7, "AB", Fill(3000)));
  EXPECT_EQ(Blocks(again.events, "ModemStatusOK").size(), 1u);

  const std::vector<json> modem_events = modem_->Finish();
  const std::vector<json> faults = EventsOfKind(modem_events, "fault");
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_EQ(faults[0]["fault"], "disconnect");
  EXPECT_EQ(HangUps(modem_events), (std::vector<std::string>{"dtr", "dtr"}));
}

}  // namespace
