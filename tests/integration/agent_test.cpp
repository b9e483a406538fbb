// The real agent under monitor-sim, over the real link, in a temporary agent folder.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/cp1251.h"
#include "common/ini_file.h"
#include "monitorlink/names.h"
#include "support/child_process.h"
#include "tarnwick/controller/database_password.h"
#include "tests/integration/agent_workspace.h"
#include "tests/integration/json_events.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::ChildProcess;

// Both programs are taken from the build's binary folder.
const std::string kMonitorSim = std::string(DV_BIN_DIR) + "/monitor-sim";
const std::string kAgent = std::string(DV_BIN_DIR) + "/tarnwick";

// Each test gets a fresh agent workspace. It keeps the last run's events and standard error for
// the checks that follow.
class AgentTest : public ::testing::Test {
 protected:
  std::vector<std::string> Environment() const {
    // The agent's timers and pauses at a hundredth: tmrStart fires after 100 ms, the
    // shutdown's pauses take 26 ms.
    return workspace_.Environment("0.01");
  }

  // monitor-sim with the agent, `steps` as -e options; returns monitor-sim's exit code.
  int Run(const std::vector<std::string>& steps, std::vector<std::string> monitor_options = {}) {
    ChildProcess run(workspace_.MonitorSimWithAgent(
                         steps, {"--headless", "--echo", "--trace-monitor"}, monitor_options),
                     Environment());
    // Finish waits up to 60 s. The event lines and standard error replace those of any earlier run
    // in the same test.
    const int code = run.Finish(60s);
    events_ = testing_support::ParseEvents(run.lines());
    stderr_ = run.error_output();
    return code;
  }

  std::vector<json> Events(const std::string& kind) const {
    return testing_support::EventsOfKind(events_, kind);
  }

  // Writes the bytes into the workspace and answers the name the steps use to send them.
  std::string WriteBlock(const std::string& name, const std::vector<uint8_t>& bytes) {
    return workspace_.WriteBlock(name, bytes);
  }

  // Builds a list block of `size` bytes filled with blanks. Its first four bytes hold `count`,
  // lowest byte first, so List(2, 1344) starts 02 00 00 00. A size under four holds only part of
  // the count.
  std::string List(uint32_t count, size_t size) {
    std::vector<uint8_t> block(size, 0x20);
    for (size_t i = 0; i < 4 && i < size; ++i)
      block[i] = static_cast<uint8_t>(count >> (8 * i));
    return WriteBlock("list-" + std::to_string(count) + "-" + std::to_string(size), block);
  }

  bool StderrHas(const std::string& text) const { return stderr_.find(text) != std::string::npos; }

  tarnwick::testing_support::AgentWorkspace workspace_{"tarnwick"};
  const std::filesystem::path& home_ = workspace_.home();
  std::vector<json> events_;
  std::string stderr_;
};

// Names whose receiver is kNone are registered with window 0. Every other name carries one shared
// window, the first nonzero one seen, and every block the agent sends must carry it too.
TEST_F(AgentTest, RegistersEveryNameInOrderAnnouncesItselfAndEndsOnTheMonitorsWord) {
  ASSERT_EQ(Run({"exit"}), 0) << stderr_;
  const std::vector<json> registered = Events("register");
  ASSERT_EQ(registered.size(), monitorlink::kAgentNames.size());
  uint32_t main_window = 0;
  for (size_t i = 0; i < registered.size(); ++i) {
    const auto& entry = monitorlink::kAgentNames[i];
    SCOPED_TRACE(std::string(entry.name));
    EXPECT_EQ(registered[i]["name"], std::string(entry.name));
    const uint32_t window = registered[i]["window"];
    if (entry.receiver == monitorlink::Receiver::kNone) {
      EXPECT_EQ(window, 0u);
    } else {
      if (main_window == 0) main_window = window;
      EXPECT_EQ(window, main_window) << "every incoming name goes to the main window";
    }
  }
  EXPECT_NE(main_window, 0u);
  const std::vector<json> blocks = Events("block");
  ASSERT_GE(blocks.size(), 2u);
  // The first block is the empty OPCTarnwickStarted announcement, and the last one is ExitReady.
  EXPECT_EQ(blocks.front()["name"], "OPCTarnwickStarted");
  EXPECT_EQ(blocks.front()["size"], 0);
  EXPECT_EQ(blocks.front()["wparam"], main_window);
  EXPECT_EQ(blocks.back()["name"], "ExitReady") << "the agent reports its end before it goes";
  EXPECT_EQ(blocks.back()["wparam"], main_window) << "every send carries the main window";
  const std::vector<json> exits = Events("exit");
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(exits[0]["code"], 0);
}

// Three runs each end with code 1 and no output lines: no handle at all, a handle with a letter in
// it, and a handle with no monitor behind it.
TEST_F(AgentTest, EndsWithCodeOneWithoutAMonitor) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{kAgent, "--headless", "--home", home_.string()},
        std::vector<std::string>{kAgent, "12x", "--headless", "--home", home_.string()},
        std::vector<std::string>{kAgent, "1234567", "--headless", "--home", home_.string()}}) {
    // args[1] is --headless in the first case, so each trace shows what stood in the handle's
    // place.
    SCOPED_TRACE(args[1]);
    ChildProcess agent(args, Environment());
    EXPECT_EQ(agent.Finish(30s), 1);
    EXPECT_TRUE(agent.lines().empty()) << "no window, no text";
  }
}

TEST_F(AgentTest, EndsWithCodeOneWhenTheMonitorDoesNotRegisterAName) {
  // A monitor that never answers a registration. The agent waits an hour for each
  // answer: at a time scale of 0.0001, 360 ms.
  ChildProcess monitor({kMonitorSim, "--silent"}, Environment());
  // monitor-sim's first line carries the handle of its window, which is passed to the agent as its
  // first argument.
  const std::optional<std::string> first = monitor.ReadLine(10s);
  ASSERT_TRUE(first);
  const std::string handle = std::to_string(json::parse(*first)["handle"].get<uint32_t>());
  std::vector<std::string> env = Environment();
  // Replacing the last variable relies on the time scale being the last entry that Environment()
  // returns.
  env.back() = "DIALVANE_TIME_SCALE=0.0001";
  ChildProcess agent({kAgent, handle, "--headless", "--home", home_.string()}, env);
  EXPECT_EQ(agent.Finish(30s), 1);
}

// Station blocks are taken only at 686 bytes; one byte less or more is ignored. Lists with count 0
// in 4 bytes, and with count 2 in 1344 and in 2013 bytes, are all accepted.
TEST_F(AgentTest, BlocksAreTakenOnlyAtTheirSizes) {
  const std::string s685 = WriteBlock("s685", std::vector<uint8_t>(685));
  const std::string s686 = WriteBlock("s686", std::vector<uint8_t>(686));
  const std::string s687 = WriteBlock("s687", std::vector<uint8_t>(687));
  ASSERT_EQ(Run({"sendfile StationInfo " + s685, "sendfile StationInfo " + s686,
                 "sendfile StationInfo " + s687, "sendfile AllStationInfo " + List(0, 4),
                 "sendfile AllStationInfo " + List(2, 1344),
                 "sendfile AllStationInfo " + List(2, 2013), "exit"}),
            0)
      << stderr_;
  EXPECT_TRUE(StderrHas("monitor: StationInfo (685 bytes) ignored")) << stderr_;
  EXPECT_TRUE(StderrHas("monitor: StationInfo (686 bytes) accepted"));
  EXPECT_TRUE(StderrHas("monitor: StationInfo (687 bytes) ignored"));
  EXPECT_TRUE(StderrHas("monitor: AllStationInfo (4 bytes) accepted"));
  EXPECT_TRUE(StderrHas("monitor: AllStationInfo (1344 bytes) accepted"));
  EXPECT_TRUE(StderrHas("monitor: AllStationInfo (2013 bytes) accepted"));
}

// Count 2 in 2014 bytes is refused, where 2013 bytes was accepted. The agent then ends with code 1
// and says so both on standard error and in the error file.
TEST_F(AgentTest, AListWhoseCountDisagreesWithItsSizeEndsTheAgent) {
  EXPECT_NE(Run({"sendfile AllStationInfo " + List(2, 2014), "exit"}), 0);
  const std::vector<json> exits = Events("exit");
  ASSERT_EQ(exits.size(), 1u) << stderr_;
  EXPECT_EQ(exits[0]["code"], 1);
  EXPECT_TRUE(StderrHas("SKZ list of 2 devices in 2014 bytes: the agent ends")) << stderr_;
  // The operator reads why in the error file.
  EXPECT_NE(workspace_.ErrorFile().find("a SKZ list from the monitor counts 2 devices in a block "
                                        "of 2014 bytes that does not hold them: the agent ends"),
            std::string::npos)
      << workspace_.ErrorFile();
}

TEST_F(AgentTest, ShowRequestShowsAndMessage1025Hides) {
  ASSERT_EQ(Run({"send ShowRequest", "message 1025 ShowRequest", "exit"}), 0) << stderr_;
  // Shown must come before hidden in standard error, and the hiding must come from message 1025.
  const size_t shown = stderr_.find("(window shown)");
  const size_t hidden = stderr_.find("(window hidden)");
  ASSERT_NE(shown, std::string::npos) << stderr_;
  ASSERT_NE(hidden, std::string::npos);
  EXPECT_LT(shown, hidden);
  EXPECT_TRUE(StderrHas("monitor: message 1025 (window hidden)"));
}

TEST_F(AgentTest, StartsSendingByItselfAndLogsIt) {
  ASSERT_EQ(Run({"sleep 500", "exit"}), 0) << stderr_;
  EXPECT_TRUE(StderrHas("(sending started, button hint СТОП)")) << stderr_;
  // The error file must end with the start line, and with only one of them.
  const std::string log = workspace_.ErrorFile();
  // "dd.MM.yyyy hh:mm:ss hh:nn:ss старт", in Windows-1251, one line.
  const std::string start = common::Utf8ToCp1251(" старт\r\n");
  ASSERT_GE(log.size(), start.size()) << log;
  EXPECT_EQ(log.substr(log.size() - start.size()), start) << log;
  // find and rfind meeting at the same place proves the word appears only once.
  EXPECT_EQ(log.find(common::Utf8ToCp1251("старт")), log.rfind(common::Utf8ToCp1251("старт")));
}

TEST_F(AgentTest, EncipheredPasswordsDecipherWithTheConfiguredKey) {
  // Without a settings file, the default key is the ten characters of Tarnwick20. With Key set,
  // its 20 hex digits read two per byte give 1, 2 up to 10. Only the second case writes the
  // settings file, so the default case must run first.
  for (const char* key : {"", "0102030405060708090A"}) {
    SCOPED_TRACE(key);
    if (*key != '\0') {
      std::ofstream(home_ / "OpcTarnwick.ini") << "[Base]\r\nKey=" << key << "\r\n";
    }
    // The password comes on standard input, never on the command line.
    ChildProcess tool({kAgent, "--encipher-password", "--home", home_.string()}, {},
                      testing_support::ChildStdin::kPipe);
    // The tool prints a single line, the stored form, which must not contain the password itself.
    ASSERT_TRUE(tool.WriteStdin("masterkey\n"));
    tool.CloseStdin();
    ASSERT_EQ(tool.Finish(10s), 0) << tool.error_output();
    ASSERT_EQ(tool.lines().size(), 1u);
    const std::string stored = tool.lines()[0];
    EXPECT_EQ(stored.find("masterkey"), std::string::npos);
    std::array<uint8_t, 10> bytes{};
    if (*key == '\0') {
      const std::string text = "Tarnwick20";
      std::copy(text.begin(), text.end(), bytes.begin());
    } else {
      for (int i = 0; i < 10; ++i)
        bytes[i] = static_cast<uint8_t>(i + 1);
    }
    EXPECT_EQ(tarnwick::DecipherDatabasePassword(stored, bytes), "masterkey");
  }
}

TEST_F(AgentTest, OnATerminalThePasswordIsAskedForAndNotEchoed) {
  int terminal = -1;
  // The agent runs on a pseudo-terminal, so it sees a terminal on standard input. The child
  // replaces itself with the agent and exits with 127 only if execl fails.
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl(kAgent.c_str(), kAgent.c_str(), "--encipher-password", "--home", home_.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  // Everything the terminal shows until the program has gone (EIO once it closed).
  std::string screen;
  bool typed = false;
  for (;;) {
    pollfd ready{terminal, POLLIN, 0};
    // Reading stops after 10 s of silence, or once read fails or ends, which happens after the
    // agent has closed its side.
    if (poll(&ready, 1, 10000) <= 0) break;
    char buffer[256];
    const ssize_t n = read(terminal, buffer, sizeof buffer);
    if (n <= 0) break;
    screen.append(buffer, static_cast<size_t>(n));
    // The password is typed once, right after the prompt appears.
    if (!typed && screen.find("Database password: ") != std::string::npos) {
      ASSERT_EQ(write(terminal, "masterkey\n", 10), 10);
      typed = true;
    }
  }
  close(terminal);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The agent must end normally with code 0, and nothing of the typed password may show on the
  // screen.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << screen;
  ASSERT_TRUE(typed) << screen;
  EXPECT_EQ(screen.find("masterkey"), std::string::npos) << "echoed: " << screen;
  // The prompt, the line end of the Enter key, then the stored form.
  const size_t line = screen.find('\n', screen.find("Database password: "));
  ASSERT_NE(line, std::string::npos) << screen;
  // The terminal may end the line with a carriage return, so both line-end bytes are trimmed.
  std::string stored = screen.substr(line + 1);
  while (!stored.empty() && (stored.back() == '\n' || stored.back() == '\r'))
    stored.pop_back();
  // This test writes no settings file, so the default key deciphers the stored form.
  const std::string key = "Tarnwick20";
  std::array<uint8_t, 10> bytes{};
  std::copy(key.begin(), key.end(), bytes.begin());
  EXPECT_EQ(tarnwick::DecipherDatabasePassword(stored, bytes), "masterkey") << screen;
}

// Three inputs each end with code 1, no output line and a tarnwick: message on standard error: no
// input, a blank line, and a ten-byte password.
TEST_F(AgentTest, AnEncipheringWithoutAUsablePasswordOnStandardInputFails) {
  // Nothing at all, an empty line, and more than the nine bytes a password may have.
  for (const char* input : {"", "\n", "0123456789\n"}) {
    SCOPED_TRACE(input);
    ChildProcess tool({kAgent, "--encipher-password", "--home", home_.string()}, {},
                      testing_support::ChildStdin::kPipe);
    tool.WriteStdin(input);
    tool.CloseStdin();
    EXPECT_EQ(tool.Finish(10s), 1);
    EXPECT_TRUE(tool.lines().empty());
    EXPECT_NE(tool.error_output().find("tarnwick: "), std::string::npos);
  }
}

// Extra words after the handle are reported one by one, even one that looks like a negative
// number, and the run still ends with code 0.
TEST_F(AgentTest, WordsAfterTheHandleAreIgnored) {
  ChildProcess run(workspace_.MonitorSimWithAgent({"exit"}, {"extra", "-7", "--headless"}),
                   Environment());
  ASSERT_EQ(run.Finish(60s), 0) << run.error_output();
  EXPECT_NE(run.error_output().find("tarnwick: the word \"extra\" after the handle is ignored"),
            std::string::npos)
      << run.error_output();
  EXPECT_NE(run.error_output().find("tarnwick: the word \"-7\" after the handle is ignored"),
            std::string::npos);
}

// An unknown option ends the agent with code 2, set apart from the code 1 of unusable settings.
TEST_F(AgentTest, AnUnknownOptionIsStillRefused) {
  ChildProcess agent({kAgent, "1234567", "--frobnicate", "--home", home_.string()}, Environment());
  EXPECT_EQ(agent.Finish(30s), 2);
  EXPECT_NE(agent.error_output().find("unknown option --frobnicate"), std::string::npos);
}

// Each case replaces the settings file and removes the error file, so the checks read only this
// run's text. The agent ends with code 1 before it looks for a monitor.
TEST_F(AgentTest, SettingsTheAgentCannotUseEndItAndAreToldInTheErrorFile) {
  const struct {
    const char* ini;
    const char* told;
  } cases[] = {
      {"[OpcServers]\r\nCount=1001\r\n", "setting OpcServers/Count is 1001"},
      {"[Base]\r\nKey=0102\r\n", "setting Base/Key must be 20 hexadecimal digits"},
      {"[Base]\r\nKey=0102030405060708090G\r\n", "setting Base/Key must be 20 hexadecimal digits"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini);
    std::ofstream(home_ / "OpcTarnwick.ini", std::ios::binary) << c.ini;
    std::filesystem::remove(home_ / "TarnwickError.txt");
    // It ends before it would look for a monitor.
    ChildProcess agent({kAgent, "1234567", "--headless", "--home", home_.string()}, Environment());
    EXPECT_EQ(agent.Finish(30s), 1);
    EXPECT_NE(agent.error_output().find(std::string("tarnwick: ") + c.told), std::string::npos)
        << agent.error_output();
    EXPECT_NE(workspace_.ErrorFile().find(c.told), std::string::npos) << workspace_.ErrorFile();
  }
}

}  // namespace
