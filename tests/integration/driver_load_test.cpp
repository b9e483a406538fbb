// Program loading end to end: the real driver under monitor-sim, loading Intel HEX
// files into modem-sim's loader stations over RFC 2217 at a twentieth of the time.
// What the station stored is compared byte for byte with the file's image; the job
// log tells how each load went, and the monitor hears nothing of it.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/modem_sim_process.h"
#include "support/program_files.h"
#include "tests/integration/driver_run.h"
#include "tests/integration/driver_workspace.h"
#include "tests/integration/json_events.h"

namespace {

using nlohmann::json;
using testing_support::Blocks;
using testing_support::DriverWorkspace;
using testing_support::EventsOfKind;
using testing_support::MonitorRun;
using testing_support::RunUnderMonitor;

constexpr double kTimeScale = 0.05;
constexpr char kStation[] = "+79161234567";

class DriverLoadTest : public ::testing::Test {
 protected:
  // A program from `first` with station loader `loader` on top, as program.hex in the
  // driver's start folder, and modem-sim with `station` (a loader entry) behind kStation,
  // writing what it receives to received.bin.
  void Start(std::uint32_t first, std::size_t loader, json station) {
    // Drops the previous case's modem-sim before its workspace is replaced, so that in a loop of
    // cases each Start begins with neither left over.
    modem_.reset();
    workspace_ = std::make_unique<DriverWorkspace>(kTimeScale);
    // image_ is the expected result: the same bytes are written out as Intel HEX below and later
    // compared with what the station stored.
    image_ = testing_support::ProgramImageBytes(first, loader);
    std::ofstream(workspace_->start_directory() / "program.hex", std::ios::binary)
        << testing_support::IntelHexText(image_, first);
    // received.bin sits next to the driver's configuration and is named in the station entry, so
    // modem-sim writes there and Received() reads it back.
    received_ = workspace_->config().parent_path() / "received.bin";
    // `station` is taken by value so callers can pass a braced temporary and still have this key
    // added.
    station["received"] = received_.string();
    const json scenario = {
        {"numbers",
         {{kStation,
           {{"result", "CONNECT 9600"}, {"delay_ms", 200}, {"station", {{"loader", station}}}}}}}};
    modem_ = std::make_unique<dialvane::testing::ModemSimProcess>(scenario);
    // A fatal assertion here only returns from Start; callers wrap Start in
    // ASSERT_NO_FATAL_FAILURE so the test stops instead of writing a configuration for a modem
    // that never came up.
    ASSERT_FALSE(modem_->address().empty());
    workspace_->WriteConfig(1, {"COM1=" + modem_->address()});
  }

  // `attempts` is spliced in as text, e.g. "3" gives "Load to +79161234567 , 3 , program.hex"; the
  // bare file name relies on Start having written program.hex into the driver's start folder.
  MonitorRun Load(const std::string& attempts) {
    return RunUnderMonitor(
        *workspace_,
        {"-e", std::string("command Load to ") + kStation + " , " + attempts + " , program.hex",
         "-e", "exit"});
  }
  std::string JobLog() const { return workspace_->ReadHistory("000000.mdh"); }

  // What the station stored at the end of a load; empty when it stored nothing.
  std::vector<std::uint8_t> Received() const {
    std::ifstream in(received_, std::ios::binary);
    // If modem-sim never created the file, the stream fails to open, the iterator starts at end,
    // and the vector is empty.
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
  }

  // The job log holds `texts` in this order.
  void ExpectInOrder(const std::vector<std::string>& texts) const {
    const std::string log = JobLog();
    std::size_t at = 0;
    for (const std::string& text : texts) {
      // Each search starts just past the previous match, so the texts must appear in this order
      // without overlapping, and a text listed twice must occur twice.
      const std::size_t found = log.find(text, at);
      // The assertion returns at the first missing text, so later texts are not checked.
      ASSERT_NE(found, std::string::npos) << "\"" << text << "\" after " << at << " in\n" << log;
      at = found + text.size();
    }
  }

  std::unique_ptr<DriverWorkspace> workspace_;
  std::unique_ptr<dialvane::testing::ModemSimProcess> modem_;
  std::vector<std::uint8_t> image_;
  std::filesystem::path received_;
};

// A load reports nothing of a call to the monitor.
void ExpectNothingReported(const MonitorRun& run) {
  // Only these block kinds are checked: none of them may appear after a load.
  for (const char* name : {"CallResults", "Connection", "Exchange"})
    EXPECT_TRUE(Blocks(run.events, name).empty()) << name;
}

TEST_F(DriverLoadTest, AClassicLoadPutsTheWholeProgramIntoTheStation) {
  ASSERT_NO_FATAL_FAILURE(Start(0x1200, 2, {{"type", "classic"}}));
  const MonitorRun run = Load("3");
  ASSERT_EQ(run.code, 0) << run.errors;
  ExpectNothingReported(run);
  ExpectInOrder({"Load to +79161234567, 3, program.hex  ...  ", "< connected >      ",
                 "Begin attempt #1  ...  < done >", "Loading completed."});
  EXPECT_EQ(Received(), image_);
  // Finish collects modem-sim's event list; a non-empty list of "loader" events shows that the
  // station logged its side of the load.
  const std::vector<json> steps = EventsOfKind(modem_->Finish(), "loader");
  ASSERT_FALSE(steps.empty());
}

TEST_F(DriverLoadTest, ALostFrameIsMendedByAResynchronisationAndASecondAttempt) {
  ASSERT_NO_FATAL_FAILURE(
      Start(0xEE00, 0,
            {{"type", "classic"},
             {"faults", json::array({{{"fault", "lose_bytes"}, {"frame", 2}, {"bytes", 3}}})}}));
  const MonitorRun run = Load("3");
  ASSERT_EQ(run.code, 0) << run.errors;
  ExpectInOrder({"Begin attempt #1  ...  < error: no frame request >",
                 "Begin resynchronization   ...  < done >", "Begin attempt #2  ...  < done >",
                 "Loading completed."});
  EXPECT_EQ(Received(), image_);
}

TEST_F(DriverLoadTest, ClassicLoadsEndAsTheStationFails) {
  struct Case {
    const char* name;
    json faults;
    const char* attempts;
    std::vector<std::string> log;
  };
  // Both cases expect the load to be aborted, one by its attempt limit and one by a fatal error,
  // with nothing stored.
  const Case cases[] = {
      {"a wrong frame request with a limit of 1",
       json::array({{{"fault", "wrong_request"}, {"frame", 5}}}),
       "1",
       {"Begin attempt #1  ...  < error: bad frame request >",
        "Loading aborted ( attempt limit expired )."}},
      {"noise that never falls silent",
       json::array({{{"fault", "noise"}, {"frame", 3}}}),
       "3",
       {"Begin attempt #1  ...  < fatal error: stable input noise detected >",
        "Loading aborted ( fatal error )."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Start is called afresh for each case, replacing the workspace and modem-sim, so one case's
    // received.bin or job log cannot satisfy the next.
    ASSERT_NO_FATAL_FAILURE(Start(0xEE00, 0, {{"type", "classic"}, {"faults", c.faults}}));
    const MonitorRun run = Load(c.attempts);
    ASSERT_EQ(run.code, 0) << run.errors;
    ExpectNothingReported(run);
    ExpectInOrder(c.log);
    EXPECT_TRUE(Received().empty()) << "the station stored no program";
  }
}

TEST_F(DriverLoadTest, ANewTypeStationTakesTheProgramInSegmentsBelowItsLoader) {
  // The second segment's report has a wrong sum the first time: the driver brings the
  // station's loader to announce itself again and sends the segment once more.
  ASSERT_NO_FATAL_FAILURE(
      Start(0x1200, 4,
            {{"type", "new"},
             {"version", 4},
             {"faults", json::array({{{"fault", "wrong_sum"}, {"segment", 1}}})}}));
  const MonitorRun run = Load("3");
  ASSERT_EQ(run.code, 0) << run.errors;
  ExpectNothingReported(run);
  // The log shows the driver beginning a classic attempt, stopping when it sees the new-type
  // reply, then loading in segments.
  ExpectInOrder({"Begin attempt #1  ...  ", "< stopped: new type loader reply detected >",
                 "Begin new type loading  ...  < done >", "Loading completed."});
  EXPECT_EQ(Received(), image_);
  std::size_t segments = 0;
  for (const json& e : EventsOfKind(modem_->Finish(), "loader"))
    if (e.value("step", "") == "segment") ++segments;
  EXPECT_EQ(segments, 112u) << "111 segments, one of them twice";
}

TEST_F(DriverLoadTest, AStationWithAnotherLoaderIsRefusedBeforeAnySegment) {
  // Elsewhere, the loads that succeed against a new-type station pair its version with the same
  // loader value (4 with 4 here, 3 with 3 below, 0 with 0 in the fault tests); version 1 against
  // loader 0 is refused.
  ASSERT_NO_FATAL_FAILURE(Start(0xEE00, 0, {{"type", "new"}, {"version", 1}}));
  const MonitorRun run = Load("3");
  ASSERT_EQ(run.code, 0) << run.errors;
  ExpectInOrder({"< stopped: new type loader reply detected >", "Begin new type loading  ...  ",
                 "< fatal error: Specified file is intended for another device >",
                 "Loading aborted ( fatal error )."});
  EXPECT_TRUE(Received().empty());
  // The refusal must come before any data: not one loader event may be a segment step.
  for (const json& e : EventsOfKind(modem_->Finish(), "loader"))
    EXPECT_NE(e.value("step", ""), "segment") << e.dump();
}

TEST_F(DriverLoadTest, AnAnnouncementDuringTheResynchronisationSwitchesToTheNewType) {
  // The classic station first loses two bytes of frame 1, then announces itself as version 3
  // during the resynchronisation, which matches loader 3 here.
  ASSERT_NO_FATAL_FAILURE(
      Start(0xEE00, 3,
            {{"type", "classic"},
             {"faults", json::array({{{"fault", "lose_bytes"}, {"frame", 1}, {"bytes", 2}},
                                     {{"fault", "announce"}, {"version", 3}}})}}));
  const MonitorRun run = Load("3");
  ASSERT_EQ(run.code, 0) << run.errors;
  ExpectInOrder({"Begin attempt #1  ...  < error: no frame request >",
                 "Begin resynchronization   ...  < stopped: new type loader reply detected >",
                 "Begin new type loading  ...  < done >", "Loading completed."});
  EXPECT_EQ(Received(), image_);
}

TEST_F(DriverLoadTest, AFileTheReaderRefusesIsNeverDialled) {
  // 0x11FF as the first address is refused by the driver's file reader, while 0x1200 and 0xEE00
  // are accepted in the other tests.
  ASSERT_NO_FATAL_FAILURE(Start(0x11FF, 0, {{"type", "classic"}}));
  const MonitorRun run = Load("3");
  ASSERT_EQ(run.code, 0) << run.errors;
  ExpectInOrder({"Load to +79161234567, 3, program.hex  ...  ",
                 "< file contents error: illegal program first address >"});
  // No dial event at all shows the file was refused before the modem was asked to call.
  EXPECT_TRUE(EventsOfKind(modem_->Finish(), "dial").empty());
}

}  // namespace
