// The driver with its windows, on Qt's offscreen platform: it does the same work as
// headless, through the windows' own cross-thread path to the consoles; under the
// monitor its main window stays hidden until ShowRequest; standalone it ends through
// its exit window; and without a display it says so and runs headless.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/modem_sim_process.h"
#include "tests/integration/driver_run.h"
#include "tests/integration/driver_workspace.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::Blocks;
using testing_support::ChildProcess;
using testing_support::DriverWorkspace;
using testing_support::MonitorRun;
using testing_support::RunUnderMonitor;

// COM1 is mapped to a path that does not exist, so Init Modem ends at once with "< no port
// selected >" instead of waiting on a device.
constexpr const char* kNoPort = "COM1=/nonexistent/ttyDV0";
// Passed to the driver as DIALVANE_TIME_SCALE, which shortens its timings to a twentieth.
constexpr double kTimeScale = 0.05;
// The driver prints this notice when it falls back to headless; the first test checks that it is
// absent.
constexpr const char* kHeadlessNotice = "running headless";

// Checks the first six bytes of the PNG signature. A missing file reads as empty text and gives
// false.
bool IsPng(const std::filesystem::path& file) {
  return DriverWorkspace::ReadFile(file).starts_with("\x89PNG\r\n");
}

TEST(DriverWindows, UnderTheMonitorTheMainWindowStaysHiddenUntilShowRequest) {
  // Runs once without ShowRequest and once with it; a picture is expected only in the second run.
  for (const bool show : {false, true}) {
    SCOPED_TRACE(show ? "ShowRequest sent" : "no ShowRequest");
    DriverWorkspace workspace(kTimeScale);
    workspace.WriteConfig(1, {kNoPort});
    workspace.UseWindows();
    const std::filesystem::path snapshot = workspace.start_directory() / "main-window.png";
    // The monitor runs these steps in order: the command, then ShowRequest if asked for, then
    // exit.
    std::vector<std::string> steps = {"-e", "command Init Modem"};
    if (show) steps.insert(steps.end(), {"-e", "send ShowRequest"});
    steps.insert(steps.end(), {"-e", "exit"});
    // --echo copies the console's output to the run's error text, and --snapshot names where the
    // main window's picture is saved.
    const MonitorRun run =
        RunUnderMonitor(workspace, steps, 120s, {"--echo", "--snapshot", snapshot.string()});
    ASSERT_EQ(run.code, 0) << run.errors;
    EXPECT_EQ(run.errors.find(kHeadlessNotice), std::string::npos) << run.errors;
    // The console took the report through the windows and the echo copied it.
    EXPECT_NE(run.errors.find(">>>  Init Modem  ...  < no port selected >\n"), std::string::npos)
        << run.errors;
    // A single ExitReady shows that the exit handshake ran once.
    EXPECT_EQ(Blocks(run.events, "ExitReady").size(), 1u);
    // A hidden window leaves no picture behind.
    EXPECT_EQ(std::filesystem::exists(snapshot), show) << "the picture is of a shown window";
    if (show) EXPECT_TRUE(IsPng(snapshot));
  }
}

TEST(DriverWindows, ACallOnModemSimRunsAsHeadlessAndTheWindowIsSavedAfterIt) {
  // The scenario's number answers CONNECT 9600, and its station replies to the request with a
  // state line.
  const dialvane::testing::ModemSimProcess modem(json{
      {"numbers",
       {{"+79161234567",
         {{"result", "CONNECT 9600"}, {"station", {{"answer", "#STATE OK 12.5 bar\r\n"}}}}}}}});
  ASSERT_FALSE(modem.address().empty());
  DriverWorkspace workspace(kTimeScale);
  workspace.WriteConfig(1, {"COM1=" + modem.address()});
  workspace.UseWindows();
  const std::filesystem::path snapshot =
      std::filesystem::path(DV_SCREENSHOT_DIR) / "driver-main-window-after-call.png";
  std::filesystem::create_directories(snapshot.parent_path());
  // An earlier run's picture is removed, so IsPng can pass only on a picture saved by this run.
  std::filesystem::remove(snapshot);
  // The window is shown before the call, so the picture saved at exit shows it after the call.
  const MonitorRun run = RunUnderMonitor(
      workspace,
      {"-e", "send ShowRequest", "-e", "command@7 Call to +79161234567 ( Pump 3 ) , 3000 , #STATE",
       "-e", "exit"},
      120s, {"--echo", "--snapshot", snapshot.string()});
  ASSERT_EQ(run.code, 0) << run.errors;
  // Exactly one Connection record and one ModemStatusOK must reach the monitor for the single
  // call.
  EXPECT_EQ(Blocks(run.events, "Connection").size(), 1u) << run.errors;
  EXPECT_EQ(Blocks(run.events, "ModemStatusOK").size(), 1u);
  EXPECT_NE(run.errors.find("Received:    #STATE OK 12.5 bar\n"), std::string::npos) << run.errors;
  EXPECT_TRUE(IsPng(snapshot));
}

TEST(DriverWindows, StandaloneAStopSignalShowsTheExitWindowAndTheProgramEnds) {
  DriverWorkspace workspace(kTimeScale);
  workspace.WriteConfig(1, {kNoPort});
  workspace.UseWindows();
  const std::filesystem::path snapshot = workspace.start_directory() / "standalone.png";
  // Started directly rather than under monitor-sim, so the driver runs standalone with its window
  // shown.
  ChildProcess driver(workspace.DriverCommand({"--snapshot", snapshot.string()}),
                      workspace.Environment());
  // Waits until port selection has written its result, so the start has been logged before the
  // signal. A timeout here is not checked; the assertions below still run.
  workspace.WaitForHistoryText("000000.mdh", "Select Port com1:  ...  <", 20s);
  driver.Signal(SIGTERM);
  // Finish returns the driver's exit code and allows 30 seconds for it.
  EXPECT_EQ(driver.Finish(30s), 0) << driver.error_output();
  EXPECT_TRUE(IsPng(snapshot)) << "standalone, the main window is shown from the start";
  EXPECT_NE(workspace.ReadHistory("000000.mdh").find("Dialvane Was Started."), std::string::npos);
}

TEST(DriverWindows, WithoutADisplayItSaysSoAndRunsHeadless) {
  // Each case sets the display variables the driver gets; UseWindows removes the test's own
  // variables first.
  struct Case {
    const char* what;
    std::vector<std::string> display;
    const char* notice;
  };
  // An empty list leaves no display variable at all, while DISPLAY=:247 names a display no server
  // answers.
  const Case cases[] = {
      {"no display at all", {}, "Dialvane: no display"},
      {"a display nobody serves", {"DISPLAY=:247"}, "Dialvane: the display cannot be opened"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DriverWorkspace workspace(kTimeScale);
    workspace.WriteConfig(1, {kNoPort});
    workspace.UseWindows(c.display);
    const MonitorRun run =
        RunUnderMonitor(workspace, {"-e", "command Init Modem", "-e", "exit"}, 120s, {"--echo"});
    ASSERT_EQ(run.code, 0) << run.errors;
    EXPECT_NE(run.errors.find(c.notice), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find(">>>  Init Modem  ...  < no port selected >\n"), std::string::npos)
        << run.errors;
  }
}

}  // namespace
