// The stop a service manager gives the driver: SIGTERM, and a kill when the program is
// not gone within the unit's TimeoutStopSec. The real driver, on its own and headless
// as its unit runs it, with modem-sim behind its port at a tenth of the time, is
// stopped in the middle of each of its long jobs: the start's modem initialisation on
// a modem that never answers (two minutes at real time), a call being dialled, a
// history download and a program load. Each must end within TimeoutStopSec (scaled)
// with exit code 0, its record and the status file saying that the job was stopped.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/modem_sim_process.h"
#include "support/program_files.h"
#include "tests/integration/driver_workspace.h"
#include "tests/integration/json_events.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::ChildProcess;
using testing_support::DriverWorkspace;
using testing_support::EventsOfKind;

constexpr double kTimeScale = 0.1;
constexpr char kStation[] = "+79161234567";
constexpr char kStopped[] = "< stopped: the driver is ending >";

// The TimeoutStopSec of the driver's unit, in seconds.
std::chrono::milliseconds UnitStopTimeout() {
  std::ifstream unit(std::string(DV_SOURCE_DIR) + "/packaging/systemd/dialvane.service.in");
  const std::regex setting(R"(^TimeoutStopSec=(\d+)s?\s*$)");
  std::string line;
  std::smatch match;
  while (std::getline(unit, line)) {
    if (std::regex_match(line, match, setting)) return std::chrono::seconds(std::stoi(match[1]));
  }
  ADD_FAILURE() << "dialvane.service.in sets no TimeoutStopSec";
  return 0ms;
}

struct SlowCase {
  const char* what;
  json scenario;
  std::string command;  // typed once the start's initialisation is over; empty: none
  std::string running;  // in the job log once the job is under way
  std::chrono::milliseconds into_the_job;
  std::string finished;  // in the job log only if the job ran to its end; empty: none
  bool call_stands;      // a call is up when the stop comes
};

std::vector<SlowCase> SlowCases(const std::filesystem::path& folder) {
  const std::filesystem::path history_file = folder / "station-history.bin";
  std::ofstream(history_file, std::ios::binary) << std::string(48 * 1440, '\x5A');
  const json history_station = {
      {"result", "CONNECT 9600"},
      {"delay_ms", 200},
      {"station", {{"history", {{"file", history_file.string()}, {"segments", 48}}}}}};
  const json loader_station = {{"result", "CONNECT 9600"},
                               {"delay_ms", 200},
                               {"station", {{"loader", {{"type", "classic"}}}}}};
  return {
      // The modem says nothing: port tuning fails, and the walk through 100 line settings
      // (a second each) is under way.
      {"the start's initialisation of a modem that never answers",
       {{"modem", {{"silent", true}}}},
       "",
       "Select Port com1:  ...  ",
       1500ms,
       "< modem error #",
       false},
      {"a call being dialled",
       {{"numbers", {{kStation, {{"result", "silence"}}}}}},
       std::string("Call to ") + kStation + " , 5000 , AB",
       std::string("Call to ") + kStation,
       500ms,
       "< modem error #3 >",
       false},
      {"a history download",
       {{"numbers", {{kStation, history_station}}}},
       std::string("Get History from ") + kStation + " , 3 , 3",
       "Receiving segment #2 ",
       200ms,
       "Completed successfully.",
       true},
      {"a program load",
       {{"numbers", {{kStation, loader_station}}}},
       std::string("Load to ") + kStation + " , 3 , program.hex",
       "Begin attempt #1  ...  ",
       500ms,
       "Loading completed.",
       true},
  };
}

TEST(DriverStop, AStopSignalEndsEachLongJobWithinTheUnitsStopTimeout) {
  const std::chrono::milliseconds limit =
      std::chrono::duration_cast<std::chrono::milliseconds>(UnitStopTimeout() * kTimeScale);
  ASSERT_GT(limit, 0ms);
  const DriverWorkspace scratch;  // for the station files only
  for (const SlowCase& c : SlowCases(scratch.start_directory())) {
    SCOPED_TRACE(c.what);
    dialvane::testing::ModemSimProcess modem(c.scenario);
    ASSERT_FALSE(modem.address().empty());
    DriverWorkspace workspace(kTimeScale);
    workspace.WriteConfig(1, {"COM1=" + modem.address()});
    std::ofstream(workspace.start_directory() / "program.hex")
        << testing_support::IntelHexText(testing_support::ProgramImageBytes(0x1200, 2), 0x1200);

    ChildProcess driver(workspace.DriverCommand(), workspace.Environment(),
                        testing_support::ChildStdin::kPipe);
    if (!c.command.empty()) {
      ASSERT_NE(workspace.WaitForHistoryText("000000.mdh", "< OK >", 30s).find("< OK >"),
                std::string::npos);
      driver.WriteStdin(c.command + "\n");
    }
    const std::string before = workspace.WaitForHistoryText("000000.mdh", c.running, 30s);
    ASSERT_NE(before.find(c.running), std::string::npos) << before;
    std::this_thread::sleep_for(c.into_the_job);

    driver.Signal(SIGTERM);
    // Finish kills the driver once the limit has passed, as the service manager would.
    EXPECT_EQ(driver.Finish(limit), 0) << "not ended within TimeoutStopSec";

    const std::string log = workspace.ReadHistory("000000.mdh");
    const std::size_t running = log.rfind(c.running);
    ASSERT_NE(running, std::string::npos) << log;
    EXPECT_NE(log.find(kStopped, running), std::string::npos) << log;
    EXPECT_EQ(log.find(c.finished), std::string::npos) << "the job ran to its end:\n" << log;
    // The status file tells the same end: the driver stopped, the job ended as stopped,
    // no call left standing; an initialisation cut short left no ready modem.
    std::ifstream status_file(workspace.runtime_folder() / "dialvane.status");
    const json status = json::parse(status_file, nullptr, false);
    ASSERT_FALSE(status.is_discarded());
    EXPECT_EQ(status["state"], "stopped");
    EXPECT_EQ(status["job"], nullptr);
    ASSERT_TRUE(status["last_job"].is_object()) << status.dump(2);
    EXPECT_EQ(status["last_job"]["result"], kStopped) << status.dump(2);
    if (c.command.empty()) {
      EXPECT_EQ(status["modem"], "failed");
      EXPECT_EQ(status["modem_error"], kStopped);
    } else {
      EXPECT_EQ(status["modem"], "ready") << "the call was hung up";
    }
    if (c.call_stands) {
      bool hung_up = false;
      for (const json& e : EventsOfKind(modem.Finish(), "hangup"))
        hung_up = hung_up || e.value("by", "") == "dtr";
      EXPECT_TRUE(hung_up) << "the call was not hung up";
    }
  }
}

}  // namespace
