// The driver binary with its modem jobs: the modem's initialisation and data calls,
// under monitor-sim, with modem-sim behind the port over RFC 2217, at a small time
// scale. Every record the monitor receives is checked byte for byte.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "tests/integration/driver_run.h"
#include "tests/integration/driver_workspace.h"
#include "tests/integration/json_events.h"
#include "support/modem_sim_process.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::Blocks;
using testing_support::ChildProcess;
using testing_support::DriverWorkspace;
using testing_support::EventsOfKind;
using testing_support::Hex;
using testing_support::MonitorRun;
using testing_support::ParseEvents;
using testing_support::RunUnderMonitor;

constexpr double kTimeScale = 0.05;

// The 20-byte call result record: the number text in its 15-byte field, the value.
std::string CallResultHex(const std::string& number, std::uint32_t value) {
  return Hex(testing_support::NumberAndValue(number, value));
}

// A call data record: the result record with the code, the text as written, the bytes.
std::string CallDataHex(const std::string& number, std::uint32_t code, const std::string& text,
                        const std::string& received) {
  return CallResultHex(number, code) + Hex(text) + "00" + Hex(received) + "00";
}

// How many received bytes a call data record holds: all but the 20-byte head, the text
// with its zero and the final zero. The long answers are modem-sim's fill pattern, so
// their count is what the tests compare.
std::size_t ReceivedSize(const json& block, const std::string& text) {
  const std::size_t total = block["size"];
  return total - 20 - (text.size() + 1) - 1;
}

class DriverModemTest : public ::testing::Test {
 protected:
  void StartModem(const json& scenario) {
    modem_ = std::make_unique<dialvane::testing::ModemSimProcess>(scenario);
    ASSERT_FALSE(modem_->address().empty());
    workspace_.WriteConfig(1, {"COM1=" + modem_->address()});
  }
  std::string History() const { return workspace_.ReadHistory("000000.mdh"); }

  DriverWorkspace workspace_{kTimeScale};
  std::unique_ptr<dialvane::testing::ModemSimProcess> modem_;
};

TEST_F(DriverModemTest, AModemAtTheWorkingSettingIsReadyAfterTheRestart) {
  StartModem(json::object());
  const MonitorRun run = RunUnderMonitor(workspace_, {"-e", "command Init Modem", "-e", "exit"});
  ASSERT_EQ(run.code, 0) << run.errors;
  // Once when the port opened at the start, once for the command.
  EXPECT_EQ(Blocks(run.events, "ModemStatusOK").size(), 2u);
  EXPECT_TRUE(Blocks(run.events, "ModemStatusError").empty());
  const std::string history = History();
  EXPECT_NE(history.find("Select Port com1:  ...  < OK >"), std::string::npos) << history;
  EXPECT_NE(history.find(">>>  Init Modem  ...  < OK >"), std::string::npos) << history;
}

TEST_F(DriverModemTest, AModemAtNineThousandSixHundredIsFoundByTheTableWalk) {
  StartModem({{"modem", {{"ipr", 9600}}}});
  const MonitorRun run = RunUnderMonitor(workspace_, {"-e", "exit"});
  ASSERT_EQ(run.code, 0) << run.errors;
  EXPECT_EQ(Blocks(run.events, "ModemStatusOK").size(), 1u);
  EXPECT_NE(History().find("Select Port com1:  ...  < OK >"), std::string::npos) << History();
  // The switch command got through at the modem's own setting.
  bool switched = false;
  for (const json& e : modem_->Finish()) {
    if (e.value("event", "") == "command" && e.value("line", "") == "AT+IPR=115200;+ICF=3,4")
      switched = true;
  }
  EXPECT_TRUE(switched);
}

TEST_F(DriverModemTest, ASilentModemRefusesEveryJobUntilItIsInitialisedAgain) {
  StartModem({{"modem", {{"silent", true}}}});
  const MonitorRun run = RunUnderMonitor(workspace_,
                                         {"-e", "command@5 Call to +79001234567 , 1000 , AB", "-e",
                                          "command Init Modem", "-e", "exit"},
                                         120s, {"--echo"});
  ASSERT_EQ(run.code, 0) << run.errors;
  EXPECT_EQ(Blocks(run.events, "ModemStatusError").size(), 2u);
  // A failed initialisation wipes its progress counters back to where its heading
  // ended: the heading itself stays on the console.
  EXPECT_NE(run.errors.find(">>>  Init Modem  ...  < modem error #11 >\n"), std::string::npos)
      << run.errors;
  const std::vector<json> results = Blocks(run.events, "CallResults");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["hex"], CallResultHex("+79001234567", 1));
  EXPECT_TRUE(Blocks(run.events, "Connection").empty());
  const std::string history = History();
  EXPECT_NE(history.find("Select Port com1:  ...  < modem error #11 >"), std::string::npos)
      << history;
  EXPECT_NE(history.find("Call to +79001234567  ...  < modem error #11 >"), std::string::npos)
      << history;
  for (const json& e : modem_->Finish())
    EXPECT_NE(e.value("event", ""), "dial") << "nothing is dialled";
}

TEST_F(DriverModemTest, ASettingAnsweredDifferentlyFailsWithItsStepNumber) {
  StartModem({{"modem", {{"answers", {{"+CAOC?", {{"lines", {"+CAOC: 2"}}, {"final", "ok"}}}}}}}});
  const MonitorRun run = RunUnderMonitor(workspace_, {"-e", "exit"});
  ASSERT_EQ(run.code, 0) << run.errors;
  EXPECT_NE(History().find("Select Port com1:  ...  < modem error #22 >"), std::string::npos)
      << History();
  EXPECT_EQ(Blocks(run.events, "ModemStatusError").size(), 1u);
}

TEST_F(DriverModemTest, CallsEndWithTheirResultCodesAndByteExactRecords) {
  const json reply_then_hang_up = {{"answer", "OK-A"}, {"then", "hang_up"}};
  StartModem(
      {{"numbers",
        {{"+79000000001", {{"result", "CONNECT 9600"}, {"station", reply_then_hang_up}}},
         {"+79000000002", {{"result", "NO CARRIER"}}},
         {"+79000000003", {{"result", "NO ANSWER"}}},
         {"+79000000004", {{"result", "BUSY"}}},
         {"+79000000005", {{"result", "CONNECT 9600"}, {"dsr", false}}},
         {"+79000000006", {{"result", "CONNECT 19200"}}},
         {"+79000000007", {{"result", "CONNECT 9600"}, {"station", {{"answer_fill", 8191}}}}},
         {"+79000000008", {{"result", "CONNECT 9600"}, {"station", {{"answer_fill", 8192}}}}},
         {"+79000000009",
          {{"result", "CONNECT 14400"}, {"station", {{"answer", "STATE"}, {"then", "keep"}}}}}}}});
  const MonitorRun run = RunUnderMonitor(
      workspace_, {"-e", "command@77 Call to +79000000001 ( Pump 3 ) , 3000 , AB[0D 0a]",
                   "-e", "command Call to +79000000002 , , x",
                   "-e", "command Call to +79000000003 , , x",
                   "-e", "command Call to +79000000004 , , x",
                   "-e", "command Call to +79000000005 , , x",
                   "-e", "command Call to +79000000006 , , x",
                   // The longest limit: 8191 bytes at 9600 bit/s take 0.43 s of the
                   // scaled 5 s, and a busy machine has needed more than the scaled 1 s
                   // that 20000 gave. Both calls end before it, by hang-up or overflow.
                   "-e", "command Call to +79000000007 , 99999 , #",
                   "-e", "command Call to +79000000008 , 99999 , #",
                   "-e", "command Call to +79000000009 , 1000 , #",
                   "-e", "exit"});
  ASSERT_EQ(run.code, 0) << run.errors;
  for (const json& r : EventsOfKind(run.events, "result"))
    EXPECT_EQ(r["result"], 1) << r.dump();

  const std::vector<json> results = Blocks(run.events, "CallResults");
  ASSERT_EQ(results.size(), 9u);
  EXPECT_EQ(results[0]["hex"], CallDataHex("+79000000001", 6, "AB[0D 0a]", "OK-A"));
  EXPECT_EQ(results[1]["hex"], CallResultHex("+79000000002", 2));
  EXPECT_EQ(results[2]["hex"], CallResultHex("+79000000003", 3));
  EXPECT_EQ(results[3]["hex"], CallResultHex("+79000000004", 4));
  EXPECT_EQ(results[4]["hex"], CallResultHex("+79000000005", 5));
  EXPECT_EQ(results[5]["hex"], CallResultHex("+79000000006", 1));
  EXPECT_EQ(results[6]["fields"]["code"], 6);
  EXPECT_EQ(ReceivedSize(results[6], "#"), 8191u);
  EXPECT_EQ(results[7]["fields"]["code"], 8);
  EXPECT_EQ(ReceivedSize(results[7], "#"), 8191u);
  EXPECT_EQ(results[8]["hex"], CallDataHex("+79000000009", 7, "#", "STATE"));

  // Progress reports only for the call with a request number, carrying it.
  const std::vector<json> connections = Blocks(run.events, "Connection");
  const std::vector<json> exchanges = Blocks(run.events, "Exchange");
  ASSERT_EQ(connections.size(), 1u);
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_EQ(connections[0]["hex"], CallResultHex("+79000000001", 77));
  EXPECT_EQ(exchanges[0]["hex"], CallResultHex("+79000000001", 77));

  const std::string history = History();
  for (const char* text : {"Call to +79000000001  (  Pump 3  )  ...  < connected >      \n",
                           "Transmitted: AB[0D 0a]", "Received:    OK-A", "Aborted remotely.   ",
                           "Call to +79000000002  ...  < no access >      ",
                           "Call to +79000000003  ...  < no answer >      ",
                           "Call to +79000000004  ...  < busy >           ",
                           "Call to +79000000005  ...  < aborted >        ",
                           "Call to +79000000006  ...  < modem error #3 >", "Aborted by overflow.",
                           "Aborted by time out."}) {
    EXPECT_NE(history.find(text), std::string::npos) << text << "\n" << history;
  }

  // The station got the decoded bytes; every call that dialled was hung up.
  const std::vector<json> modem_events = modem_->Finish();
  int dials = 0, hangups = 0;
  for (const json& e : modem_events) {
    const std::string kind = e.value("event", "");
    if (kind == "dial") ++dials;
    if (kind == "hangup") ++hangups;
    if (kind == "station" && e.value("number", "") == "+79000000001") {
      EXPECT_EQ(e.value("received_hex", ""), "41420d0a");
    }
  }
  EXPECT_EQ(dials, 9);
  EXPECT_GE(hangups, 5) << "every connected call ends with a hang-up";
}

}  // namespace
