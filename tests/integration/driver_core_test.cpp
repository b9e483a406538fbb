// The driver binary as the monitor and the operator meet it: name registration, the
// choice between running under the monitor and on its own, one copy at a time, the
// command window's checks, commands one at a time, the exit handshake, and the
// history files it leaves behind.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "monitorlink/names.h"
#include "support/child_process.h"
#include "support/modem_sim_process.h"
#include "tests/integration/driver_run.h"
#include "tests/integration/driver_workspace.h"
#include "tests/integration/json_events.h"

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

constexpr const char* kNoPort = "COM1=/nonexistent/ttyDV0";
// What a modem-sim modem answers to a good initialisation.
constexpr const char* kModemReady = "< OK >";
// The time scale of the runs with modem-sim: its restart takes 20 s at scale 1.
constexpr double kModemTimeScale = 0.05;

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

// The driver alone, with the operator's lines on its standard input.
class StandaloneDriver {
 public:
  StandaloneDriver(const DriverWorkspace& workspace, const std::vector<std::string>& extra = {})
      : process_(workspace.DriverCommand(extra), workspace.Environment(),
                 testing_support::ChildStdin::kPipe) {}

  void Type(const std::string& lines) { process_.WriteStdin(lines); }
  // Ends the input and the program; answers its exit code.
  int EndInput(std::chrono::milliseconds limit = 30s) {
    process_.CloseStdin();
    return process_.Finish(limit);
  }
  ChildProcess& process() { return process_; }

 private:
  ChildProcess process_;
};

TEST(DriverUnderMonitor, RegistersItsNamesInOrderAndLeavesWhenTheMonitorLetsItGo) {
  DriverWorkspace workspace;
  workspace.WriteConfig(1, {kNoPort});
  const MonitorRun run = RunUnderMonitor(workspace, {"-e", "exit"});
  ASSERT_EQ(run.code, 0) << run.errors;

  const std::vector<json> registrations = EventsOfKind(run.events, "register");
  ASSERT_EQ(registrations.size(), monitorlink::kDriverNames.size());
  const uint32_t command_window = registrations[monitorlink::kCommandToDialvane]["window"];
  const uint32_t main_window = registrations[monitorlink::kDriverShowRequest]["window"];
  EXPECT_NE(command_window, 0u);
  EXPECT_NE(main_window, 0u);
  EXPECT_NE(command_window, main_window);
  for (std::size_t i = 0; i < registrations.size(); ++i) {
    const auto& entry = monitorlink::kDriverNames[i];
    EXPECT_EQ(registrations[i]["name"], std::string(entry.name)) << i;
    const uint32_t expected = entry.receiver == monitorlink::Receiver::kCommand ? command_window
                              : entry.receiver == monitorlink::Receiver::kMain  ? main_window
                                                                                : 0u;
    EXPECT_EQ(registrations[i]["window"], expected) << entry.name;
  }

  // Every record of the job log started with a TimeTick of the local time.
  const std::vector<json> ticks = Blocks(run.events, "TimeTick");
  ASSERT_FALSE(ticks.empty());
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char today[16];
  std::strftime(today, sizeof today, "%Y-%m-%d", &local);
  EXPECT_EQ(ticks.front()["fields"]["time"].get<std::string>().substr(0, 10), today);
  EXPECT_EQ(Blocks(run.events, "ExitReady").size(), 1u);

  // The first start made the folder and file 000000.mdh, with a stamped record.
  ASSERT_EQ(workspace.HistoryFiles(), std::vector<std::string>{"000000.mdh"});
  const std::string history = workspace.ReadHistory("000000.mdh");
  char stamp_date[16];
  std::strftime(stamp_date, sizeof stamp_date, "%d/%m/%y", &local);
  EXPECT_TRUE(std::regex_search(
      history, std::regex("^\n\n" + std::string(stamp_date) +
                          "  [0-2][0-9]:[0-5][0-9]:[0-5][0-9]  >>>  Dialvane Was Started\\.\n")))
      << history;
  EXPECT_NE(history.find("Select Port com1:  ...  < port not found >"), std::string::npos);
}

TEST(DriverUnderMonitor, ChecksEachCommandBlockAndRunsOnlyTheValidOnes) {
  DriverWorkspace workspace;
  workspace.WriteConfig(1, {kNoPort});
  using namespace std::string_view_literals;
  const MonitorRun run = RunUnderMonitor(
      workspace, {"-e", "sendhex CommandToDialvaneEx " + Hex("Init Modem\0"sv), "-e",
                  "sendhex CommandToDialvane " + Hex("Init Modem"sv), "-e",
                  "sendhex CommandToDialvane " + Hex("Init\tModem\0"sv), "-e",
                  "command Select Port COM2:", "-e", "command@4242 Init   Modem", "-e", "exit"});
  ASSERT_EQ(run.code, 0) << run.errors;
  std::vector<int> sent;
  for (const json& e : EventsOfKind(run.events, "sent"))
    sent.push_back(e["result"]);
  EXPECT_EQ(sent, (std::vector<int>{1, 0, 0}));
  const std::vector<json> results = EventsOfKind(run.events, "result");
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0]["result"], 0) << "Select Port is the operator's alone";
  EXPECT_EQ(results[1]["result"], 1);

  const std::string history = workspace.ReadHistory("000000.mdh");
  EXPECT_EQ(Count(history, "Init Modem  ...  < no port selected >"), 2) << history;
  EXPECT_EQ(history.find("com2"), std::string::npos);
  // Each refused port selection and modem initialisation told the monitor.
  EXPECT_GE(Blocks(run.events, "ModemStatusError").size(), 3u);
}

TEST(DriverUnderMonitor, RunsCommandsSentAtOnceOneAfterTheOther) {
  dialvane::testing::ModemSimProcess modem;
  ASSERT_FALSE(modem.address().empty());
  DriverWorkspace workspace(kModemTimeScale);
  workspace.WriteConfig(1, {"COM1=" + modem.address()});
  const MonitorRun run =
      RunUnderMonitor(workspace, {"-e", "command Init Modem", "-e", "commandbg@1 Init Modem", "-e",
                                  "commandbg@2 Init Modem", "-e", "join", "-e", "exit"});
  ASSERT_EQ(run.code, 0) << run.errors;
  const std::vector<json> results = EventsOfKind(run.events, "result");
  ASSERT_EQ(results.size(), 3u);
  for (const json& r : results)
    EXPECT_EQ(r["result"], 1);
  // One record per job, each whole: the second job began after the first had ended.
  const std::string history = workspace.ReadHistory("000000.mdh");
  const std::string record = std::string("Init Modem  ...  ") + kModemReady;
  EXPECT_EQ(Count(history, record), 3) << history;
}

TEST(DriverUnderMonitor, FinishesTheRunningJobBeforeItLeaves) {
  dialvane::testing::ModemSimProcess modem;
  ASSERT_FALSE(modem.address().empty());
  DriverWorkspace workspace(kModemTimeScale);
  workspace.WriteConfig(1, {"COM1=" + modem.address()});
  // The first command makes sure the port thread serves; the second is still running
  // (the modem restarts for a second at this scale) when the monitor asks the driver to
  // leave.
  const MonitorRun run =
      RunUnderMonitor(workspace, {"-e", "command Init Modem", "-e", "commandbg Init Modem", "-e",
                                  "sleep 300", "-e", "exit", "-e", "join"});
  ASSERT_EQ(run.code, 0) << run.errors;
  // The running command was answered as run, and its record is whole.
  const std::vector<json> results = EventsOfKind(run.events, "result");
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[1]["result"], 1);
  EXPECT_EQ(Blocks(run.events, "ExitReady").size(), 1u);
  const std::string record = std::string("Init Modem  ...  ") + kModemReady;
  EXPECT_EQ(Count(workspace.ReadHistory("000000.mdh"), record), 2);
}

TEST(DriverUnderMonitor, PollsTheInboxEveryTenSecondsAlongTheMonitorsOwnPath) {
  // At a time scale of 0.02 the ten seconds are 200 ms.
  DriverWorkspace workspace(0.02);
  workspace.WriteConfig(1, {kNoPort});
  const MonitorRun run = RunUnderMonitor(workspace, {"-e", "sleep 1500", "-e", "exit"});
  ASSERT_EQ(run.code, 0) << run.errors;
  const std::string history = workspace.ReadHistory("000000.mdh");
  // Each poll is a command of its own: a record, and a TimeTick for it. Without a port
  // the inbox job refuses, and tells the monitor so each time.
  const int polls = Count(history, ">>>  Get Messages  ...  < no port selected >");
  EXPECT_GE(polls, 3) << history;
  EXPECT_GE(static_cast<int>(Blocks(run.events, "TimeTick").size()), polls);
  EXPECT_EQ(static_cast<int>(Blocks(run.events, "SMSGettingError").size()), polls);
}

// Every job's report goes after the TimeTick of the record the job started, because a
// job-log write returns only once the history writer has handled it. A dead port makes
// each job short, so a port thread that ran ahead of the writer would show at once.
TEST(DriverUnderMonitor, EveryReportFollowsTheTimeTickOfItsRecord) {
  const std::set<std::string> kReports = {"ModemStatusError", "ModemStatusOK", "CallResults",
                                          "Connection", "Exchange"};
  for (int attempt = 0; attempt < 12; ++attempt) {
    SCOPED_TRACE(attempt);
    DriverWorkspace workspace;
    workspace.WriteConfig(1, {kNoPort});
    const MonitorRun run = RunUnderMonitor(
        workspace,
        {"-e", "command Init Modem", "-e", "command@5 Call to +79001234567 , 1000 , AB", "-e",
         "command Init Modem", "-e", "exit"},
        120s, {"--echo"});
    ASSERT_EQ(run.code, 0) << run.errors;

    // The start's port, two Init Modems and the call: four reports, one per record.
    std::size_t ticks = 0;
    std::size_t reports = 0;
    for (const json& block : EventsOfKind(run.events, "block")) {
      if (block["name"] == "TimeTick") ++ticks;
      if (kReports.count(block["name"]) == 0) continue;
      ++reports;
      EXPECT_GE(ticks, reports) << "report " << reports << " (" << block["name"]
                                << ") came before its record's TimeTick";
    }
    EXPECT_EQ(reports, 4u);
    // The console shows each heading with its result, as the operator reads it.
    EXPECT_EQ(Count(run.errors, ">>>  Init Modem  ...  < no port selected >\n"), 2) << run.errors;
  }
}

TEST(DriverUnderMonitor, AStopSignalAsksTheMonitorWhichLetsItGo) {
  DriverWorkspace workspace;
  workspace.WriteConfig(1, {kNoPort});
  // A service manager stopping the driver is the operator closing its window: the
  // driver asks the monitor, and leaves when the monitor says so.
  const MonitorRun run = RunUnderMonitor(
      workspace, {"-e", "command Init Modem", "-e", "signal TERM", "-e", "grant-exit 20000"});
  ASSERT_EQ(run.code, 0) << run.errors;
  const std::vector<json> requests = Blocks(run.events, "ExitRequest");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["wparam"], 0);
  EXPECT_EQ(requests[0]["size"], 0);
  EXPECT_EQ(Blocks(run.events, "ExitReady").size(), 1u);
}

// Under the monitor a stop signal still asks the monitor, and the job in hand ends at
// its next wait meanwhile: the command is answered 0, and the exit handshake is whole.
TEST(DriverUnderMonitor, AStopSignalEndsTheRunningJobAndStillLeavesThroughTheMonitor) {
  dialvane::testing::ModemSimProcess modem;
  ASSERT_FALSE(modem.address().empty());
  DriverWorkspace workspace(kModemTimeScale);
  workspace.WriteConfig(1, {"COM1=" + modem.address()});
  const MonitorRun run = RunUnderMonitor(
      workspace, {"-e", "command Init Modem", "-e", "commandbg Init Modem", "-e", "sleep 300", "-e",
                  "signal TERM", "-e", "grant-exit 20000", "-e", "join"});
  ASSERT_EQ(run.code, 0) << run.errors;
  const std::vector<json> results = EventsOfKind(run.events, "result");
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0]["result"], 1);
  EXPECT_EQ(results[1]["result"], 0);
  EXPECT_EQ(Blocks(run.events, "ExitRequest").size(), 1u);
  EXPECT_EQ(Blocks(run.events, "ExitReady").size(), 1u);
  const std::string history = workspace.ReadHistory("000000.mdh");
  EXPECT_EQ(Count(history, std::string("Init Modem  ...  ") + kModemReady), 1) << history;
  EXPECT_EQ(Count(history, "Init Modem  ...  < stopped: the driver is ending >"), 1) << history;
}

// What makes the driver run on its own even though a monitor is there.
TEST(DriverStandalone, RunsOnItsOwnWithoutAMonitorThatAnswers) {
  struct Case {
    const char* what;
    std::vector<std::string> monitor_options;
    bool pass_handle;
    std::string after_handle;
  };
  const Case cases[] = {
      {"no command line", {}, false, ""},
      {"a word after the handle", {}, true, "more"},
      {"a monitor that never answers", {"--silent"}, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DriverWorkspace workspace(0.05);
    workspace.WriteConfig(1, {kNoPort});
    std::vector<std::string> monitor_argv = {std::string(DV_BIN_DIR) + "/monitor-sim"};
    monitor_argv.insert(monitor_argv.end(), c.monitor_options.begin(), c.monitor_options.end());
    ChildProcess monitor(monitor_argv, workspace.Environment());
    const auto first = monitor.ReadLine(20s);
    ASSERT_TRUE(first);
    const uint32_t handle = json::parse(*first)["handle"];

    std::vector<std::string> words;
    if (c.pass_handle) words = {"VelmoraMonitor", std::to_string(handle)};
    if (!c.after_handle.empty()) words.push_back(c.after_handle);
    StandaloneDriver driver(workspace, words);
    driver.Type("Init Modem\n");
    EXPECT_EQ(driver.EndInput(), 0) << driver.process().error_output();

    monitor.Finish(0ms);
    const std::vector<json> events = ParseEvents(monitor.lines());
    EXPECT_TRUE(EventsOfKind(events, "block").empty()) << "nothing is sent standalone";
    for (const json& r : EventsOfKind(events, "register"))
      EXPECT_EQ(r["answered"], false);
    EXPECT_LE(EventsOfKind(events, "register").size(), 1u);
    EXPECT_NE(workspace.ReadHistory("000000.mdh").find("Init Modem  ...  < no port selected >"),
              std::string::npos);
  }
}

TEST(DriverStandalone, ASecondCopyIsRefusedAndLeavesTheFirstAlone) {
  DriverWorkspace workspace;
  workspace.WriteConfig(1, {kNoPort});
  StandaloneDriver first(workspace);
  workspace.WaitForHistoryText("000000.mdh", "Dialvane Was Started.", 20s);

  StandaloneDriver second(workspace);
  EXPECT_EQ(second.EndInput(), 0);
  EXPECT_NE(second.process().error_output().find("Dialvane already run."), std::string::npos);

  first.Type("Init Modem\n");
  EXPECT_EQ(first.EndInput(), 0);
  EXPECT_EQ(Count(workspace.ReadHistory("000000.mdh"), "Dialvane Was Started."), 1);
  EXPECT_EQ(Count(workspace.ReadHistory("000000.mdh"), "Init Modem  ...  "), 1);
}

TEST(DriverStandalone, ALinkFolderItMayNotUseIsNamedWithItsReasonBesideTheFatalText) {
  DriverWorkspace workspace;
  workspace.WriteConfig(1, {kNoPort});
  std::filesystem::create_directories(workspace.link_folder());
  std::filesystem::permissions(workspace.link_folder(), std::filesystem::perms(0755));

  StandaloneDriver driver(workspace);
  EXPECT_EQ(driver.EndInput(), 1);
  const std::string errors = driver.process().error_output();
  EXPECT_NE(errors.find("ProgramAlreadyRun() failure #1"), std::string::npos) << errors;
  EXPECT_NE(errors.find("dialvane: link folder " + workspace.link_folder().string() +
                        " has mode 0755; it must be closed to other users (0700)"),
            std::string::npos)
      << errors;
}

TEST(DriverStandalone, TheOperatorSelectsAPortTheMonitorMayNot) {
  dialvane::testing::ModemSimProcess modem;
  ASSERT_FALSE(modem.address().empty());
  DriverWorkspace workspace(kModemTimeScale);
  workspace.WriteConfig(1, {kNoPort, "COM2=" + modem.address()});
  StandaloneDriver driver(workspace);
  driver.Type("Select Port COM2:\nSelect Port COM300:\nCall to +79001234567 , 500 , x\n");
  EXPECT_EQ(driver.EndInput(), 0);
  const std::string history = workspace.ReadHistory("000000.mdh");
  EXPECT_NE(history.find(std::string("Select Port com2:  ...  ") + kModemReady), std::string::npos)
      << history;
  EXPECT_NE(workspace.ReadConfig().find("Number=2"), std::string::npos);
  // A typed call runs on the port just selected (modem-sim answers NO CARRIER).
  EXPECT_NE(history.find("Call to +79001234567  ...  < no access >      "), std::string::npos)
      << history;
  // A port number the language does not take is refused and said so on standard error.
  EXPECT_NE(driver.process().error_output().find("command not recognised: Select Port COM300:"),
            std::string::npos);
}

TEST(DriverStandalone, ARelativeConfigPathStillNamesTheSameFileAfterTheStart) {
  dialvane::testing::ModemSimProcess modem;
  ASSERT_FALSE(modem.address().empty());
  DriverWorkspace workspace(kModemTimeScale);
  workspace.WriteConfig(1, {"COM1=" + modem.address()});
  // The history writer makes its folder the current directory once it has started.
  std::vector<std::string> argv = workspace.DriverCommand();
  argv.back() = "../" + workspace.config().filename().string();
  ChildProcess driver(argv, workspace.Environment(), testing_support::ChildStdin::kPipe);
  workspace.WaitForHistoryText("000000.mdh", kModemReady, 20s);
  driver.WriteStdin("Select Port COM1:\n");
  driver.CloseStdin();
  EXPECT_EQ(driver.Finish(30s), 0);
  const std::string history = workspace.ReadHistory("000000.mdh");
  EXPECT_EQ(Count(history, std::string("Select Port com1:  ...  ") + kModemReady), 2) << history;
}

// A stop signal is a service manager stopping the driver, which waits only so long: the
// job in hand ends at its next wait (the modem's restart here), and says so.
TEST(DriverStandalone, EndsTheRunningJobAtItsNextWaitWhenAskedToStop) {
  dialvane::testing::ModemSimProcess modem;
  ASSERT_FALSE(modem.address().empty());
  DriverWorkspace workspace(kModemTimeScale);
  workspace.WriteConfig(1, {"COM1=" + modem.address()});
  StandaloneDriver driver(workspace);
  workspace.WaitForHistoryText("000000.mdh", kModemReady, 20s);
  driver.Type("Init Modem\nInit Modem\n");
  workspace.WaitForHistoryText("000000.mdh", "Init Modem  ...  ", 20s);
  driver.process().Signal(SIGTERM);
  EXPECT_EQ(driver.process().Finish(30s), 0);
  const std::string history = workspace.ReadHistory("000000.mdh");
  // The job that was running was stopped; the one still queued never started.
  EXPECT_EQ(Count(history, "Init Modem  ...  < stopped: the driver is ending >"), 1) << history;
  EXPECT_EQ(Count(history, "Init Modem  ...  "), 1);
  // The operator is not told that a stopped command was not recognised.
  EXPECT_EQ(driver.process().error_output().find("not recognised"), std::string::npos);
}

// Without a signal, the end of the typed input is the operator closing the program: the
// exit-wait window waits for the job in hand, and the typed commands all run first.
TEST(DriverStandalone, TheEndOfInputLetsTheTypedJobsRunToTheirEnd) {
  dialvane::testing::ModemSimProcess modem;
  ASSERT_FALSE(modem.address().empty());
  DriverWorkspace workspace(kModemTimeScale);
  workspace.WriteConfig(1, {"COM1=" + modem.address()});
  StandaloneDriver driver(workspace);
  workspace.WaitForHistoryText("000000.mdh", kModemReady, 20s);
  driver.Type("Init Modem\nInit Modem\n");
  workspace.WaitForHistoryText("000000.mdh", "Init Modem  ...  ", 20s);
  EXPECT_EQ(driver.EndInput(), 0);
  const std::string history = workspace.ReadHistory("000000.mdh");
  EXPECT_EQ(Count(history, std::string("Init Modem  ...  ") + kModemReady), 2) << history;
  EXPECT_EQ(Count(history, "stopped"), 0);
}

TEST(DriverHistory, ContinuesInTheLatestFileAndIgnoresOtherNames) {
  struct Case {
    const char* what;
    std::vector<std::string> present;
    std::string written;
  };
  const Case cases[] = {
      {"an empty folder", {}, "000000.mdh"},
      {"the latest of today", {"000003.mdh", "000007.mdh"}, "000007.mdh"},
      {"names that are not history files",
       {"12345.mdh", "000001.MDH", "0000001.mdh", "00000a.mdh", "000002.mdh.bak"},
       "000000.mdh"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DriverWorkspace workspace;
    workspace.WriteConfig(1, {kNoPort});
    std::filesystem::create_directories(workspace.history_folder());
    for (const std::string& name : c.present)
      std::ofstream(workspace.history_folder() / name) << "kept\n";
    StandaloneDriver driver(workspace);
    EXPECT_EQ(driver.EndInput(), 0);
    for (const std::string& name : workspace.HistoryFiles()) {
      const std::string content = workspace.ReadHistory(name);
      if (name == c.written) {
        EXPECT_NE(content.find("Dialvane Was Started."), std::string::npos) << name;
      } else {
        EXPECT_EQ(content, "kept\n") << name;
      }
    }
    EXPECT_EQ(
        workspace.HistoryFiles().size(),
        c.present.size() + (std::count(c.present.begin(), c.present.end(), c.written) ? 0 : 1));
  }
}

}  // namespace
