// The history download end to end: the real driver under monitor-sim, dialling
// modem-sim's history station over RFC 2217 at a twentieth of the time (a segment's
// 10-second limit lasts 0.5 s, its 1.5 s of line time 76 ms). The record the monitor
// receives is compared byte for byte with the station's file.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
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
using testing_support::EventsOfKind;
using testing_support::Hex;
using testing_support::MonitorRun;
using testing_support::NumberAndValue;
using testing_support::RunUnderMonitor;

constexpr double kTimeScale = 0.05;
constexpr char kStation[] = "+79161234567";
constexpr std::size_t kSegmentSize = 1440;

// A station's stored history: every byte differs from its neighbours, and the first
// word is 0x1234 (little-endian: 0x34 then 0x12).
std::string StationHistory(int segments) {
  std::string bytes(segments * kSegmentSize, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>((i * 13 + i / kSegmentSize * 5 + 1) & 0xFF);
  bytes[0] = 0x34;
  bytes[1] = 0x12;
  return bytes;
}

// The history record: code 9, an empty data text, each 16-bit little-endian word as
// four upper-case digits, the final zero.
std::string HistoryRecordHex(const std::string& number, const std::string& history) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string record = NumberAndValue(number, 9);
  record += '\0';
  for (std::size_t i = 0; i < history.size(); i += 2) {
    const unsigned word =
        static_cast<unsigned char>(history[i]) | static_cast<unsigned char>(history[i + 1]) << 8;
    for (int shift = 12; shift >= 0; shift -= 4)
      record += kDigits[(word >> shift) & 0xF];
  }
  record += '\0';
  return Hex(record);
}

std::string FailureRecordHex(const std::string& number) {
  return Hex(NumberAndValue(number, 10));
}

class DriverHistoryTest : public ::testing::Test {
 protected:
  // modem-sim with a history station of `segments` behind kStation and `faults` on its
  // requests; the station's file lies in the workspace.
  void StartStation(int segments, const json& faults = json::array()) {
    modem_.reset();
    workspace_ = std::make_unique<DriverWorkspace>(kTimeScale);
    history_ = StationHistory(segments);
    const std::filesystem::path file = workspace_->config().parent_path() / "station-history.bin";
    std::ofstream(file, std::ios::binary) << history_;
    json station = {{"file", file.string()}, {"segments", segments}};
    if (!faults.empty()) station["faults"] = faults;
    const json scenario = {
        {"numbers",
         {{kStation,
           {{"result", "CONNECT 9600"}, {"delay_ms", 200}, {"station", {{"history", station}}}}}}}};
    modem_ = std::make_unique<dialvane::testing::ModemSimProcess>(scenario);
    ASSERT_FALSE(modem_->address().empty());
    workspace_->WriteConfig(1, {"COM1=" + modem_->address()});
  }

  MonitorRun Run(const std::string& command) {
    return RunUnderMonitor(*workspace_, {"-e", "command " + command, "-e", "exit"});
  }
  std::string JobLog() const { return workspace_->ReadHistory("000000.mdh"); }

  // What the station was asked for, in order, and how many times it was dialled.
  std::vector<std::string> Requests() {
    events_ = modem_->Finish();
    std::vector<std::string> requests;
    for (const json& e : EventsOfKind(events_, "segment_request"))
      requests.push_back(e["request"]);
    return requests;
  }
  std::size_t Dials() const { return EventsOfKind(events_, "dial").size(); }

  std::unique_ptr<DriverWorkspace> workspace_;
  std::unique_ptr<dialvane::testing::ModemSimProcess> modem_;
  std::string history_;
  std::vector<json> events_;
};

// "#USM" with 'A' to 'X' for segments 0 to 23, then "#USD" with 'A' to 'X'.
std::vector<std::string> RequestsFor(int first, int end) {
  std::vector<std::string> requests;
  for (int k = first; k < end; ++k)
    requests.push_back(std::string(k < 24 ? "#USM" : "#USD") + static_cast<char>('A' + k % 24));
  return requests;
}

TEST_F(DriverHistoryTest, AFortyEightSegmentStationIsReadWholeIntoOneByteExactRecord) {
  ASSERT_NO_FATAL_FAILURE(StartStation(48));
  const MonitorRun run = Run(std::string("Get History from ") + kStation + " ( Pump 3 ) , 2 , 2");
  ASSERT_EQ(run.code, 0) << run.errors;

  const std::vector<json> results = Blocks(run.events, "CallResults");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["size"], 138262);
  EXPECT_EQ(results[0]["hex"], HistoryRecordHex(kStation, history_));
  // The first word, 0x34 0x12, is printed as the number it is.
  EXPECT_EQ(results[0]["hex"].get<std::string>().substr(42, 8), Hex("1234"));

  EXPECT_EQ(Requests(), RequestsFor(0, 48));
  EXPECT_EQ(Dials(), 1u);
  const std::string log = JobLog();
  for (const char* text :
       {"Get History from +79161234567  (  Pump 3  ) , 2 , 2  ...  < started >",
        "Dialing to +79161234567  (  Pump 3  )  ...  < connected >      ",
        "Receiving segment #0  ...  Wanted = (SEGMENT=00000) or (SEGMENT12=00000)< OK >",
        // Segment 30 is asked for as "#USDG" and announced as 6.
        "Receiving segment #30  ...  Wanted = (SEGMENT=00006) or (SEGMENT12=00006)< OK >",
        "Receiving segment #47  ...  Wanted = (SEGMENT=00023) or (SEGMENT12=00023)< OK >",
        "Completed successfully."})
    EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
}

TEST_F(DriverHistoryTest, EachFaultCostsOneAttemptAndALostLineResumesAtTheMissingSegment) {
  // Segment 3: a wrong check byte, then no header; segment 9: silence; segment 17: the
  // line drops in the middle of its body.
  ASSERT_NO_FATAL_FAILURE(
      StartStation(24, json::array({{{"segment", 3}, {"request", 1}, {"fault", "bad_check"}},
                                    {{"segment", 3}, {"request", 2}, {"fault", "no_header"}},
                                    {{"segment", 9}, {"request", 1}, {"fault", "silence"}},
                                    {{"segment", 17}, {"request", 1}, {"fault", "drop"}}})));
  const MonitorRun run = Run(std::string("Get History from ") + kStation + " , 3 , 3");
  ASSERT_EQ(run.code, 0) << run.errors;

  const std::vector<json> results = Blocks(run.events, "CallResults");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["size"], 69142);
  EXPECT_EQ(results[0]["hex"], HistoryRecordHex(kStation, history_));

  // The bad segments are asked for again in the same call; after the drop the second
  // call goes on at segment 17.
  std::vector<std::string> expected = RequestsFor(0, 4);
  for (const std::string& r : RequestsFor(3, 4))
    expected.push_back(r);
  for (const std::string& r : RequestsFor(3, 10))
    expected.push_back(r);
  for (const std::string& r : RequestsFor(9, 18))
    expected.push_back(r);
  for (const std::string& r : RequestsFor(17, 24))
    expected.push_back(r);
  EXPECT_EQ(Requests(), expected);
  EXPECT_EQ(Dials(), 2u);

  const std::string log = JobLog();
  std::size_t at = 0;
  for (const char* text :
       {"Receiving segment #3  ...  Wanted = (SEGMENT=00003) or (SEGMENT12=00003)< failure: bad "
        "CRC >",
        "Receiving segment #3  ...  Wanted = (SEGMENT=00003) or (SEGMENT12=00003)< failure: no "
        "header >",
        "Receiving segment #3  ...  Wanted = (SEGMENT=00003) or (SEGMENT12=00003)< OK >",
        "Receiving segment #9  ...  Wanted = (SEGMENT=00009) or (SEGMENT12=00009)< failure: no "
        "header >",
        "Receiving segment #9  ...  Wanted = (SEGMENT=00009) or (SEGMENT12=00009)< OK >",
        "Receiving segment #17  ...  Wanted = (SEGMENT=00017) or (SEGMENT12=00017)< failure: "
        "disconnected >",
        "Dialing to +79161234567  ...  < connected >      ",
        "Receiving segment #17  ...  Wanted = (SEGMENT=00017) or (SEGMENT12=00017)< OK >",
        "Completed successfully."}) {
    at = log.find(text, at);
    ASSERT_NE(at, std::string::npos) << text << "\n" << log;
  }
}

TEST_F(DriverHistoryTest, LimitsEndTheDownloadWithCodeTen) {
  struct Case {
    const char* limits;
    std::size_t dials;
    std::vector<const char*> log;
  };
  const Case cases[] = {
      // No dial allowed: the end comes right after the start.
      {" , 0 , 3",
       0,
       {"Get History from +79161234567 , 0 , 3  ...  < started >", "Aborted by connect limit."}},
      // No request allowed: each call is given up at once, until the dials are used up.
      {" , 2 , 0",
       2,
       {"Dialing to +79161234567  ...  < connected >      ", "Advisably to reconnection.",
        "Dialing to +79161234567  ...  < connected >      ", "Advisably to reconnection.",
        "Aborted by connect limit."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limits);
    ASSERT_NO_FATAL_FAILURE(StartStation(24));
    const MonitorRun run = Run(std::string("Get History from ") + kStation + c.limits);
    ASSERT_EQ(run.code, 0) << run.errors;
    const std::vector<json> results = Blocks(run.events, "CallResults");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]["hex"], FailureRecordHex(kStation));
    EXPECT_TRUE(Requests().empty());
    EXPECT_EQ(Dials(), c.dials);
    const std::string log = JobLog();
    std::size_t at = 0;
    for (const char* text : c.log) {
      at = log.find(text, at);
      ASSERT_NE(at, std::string::npos) << text << "\n" << log;
    }
  }
}

}  // namespace
