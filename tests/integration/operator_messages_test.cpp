// What an operator reads on standard error, through the real binaries and real files:
// the driver's config values that do not read and the agent's settings that do not
// (each named, its default used), an explicit --config or --home that cannot be used
// (one line, exit code 2, nothing made), and a port the driver cannot open (the job
// log's token as ever, beside it one line with the device and the system's reason).
// Where a file must be unreadable, the program runs as another user: root reads
// everything.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "tests/integration/agent_workspace.h"
#include "tests/integration/driver_workspace.h"

namespace {

using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::DriverWorkspace;
namespace fs = std::filesystem;

const std::string kAgent = std::string(DV_BIN_DIR) + "/tarnwick";
constexpr const char* kNoPort = "COM1=/nonexistent/ttyDV0";

// Runs `argv` as the user nobody when we are root (nobody may not read a file of mode
// 000); as ourselves otherwise.
std::vector<std::string> AsAnotherUser(std::vector<std::string> argv) {
  if (geteuid() == 0) {
    argv.insert(argv.begin(),
                {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  }
  return argv;
}

struct Outcome {
  int code = -1;
  std::string errors;
};

// The driver alone and headless, with nothing on its standard input: it opens its
// port at the start and ends. `environment` replaces the workspace's.
Outcome RunDriver(const std::vector<std::string>& argv,
                  const std::vector<std::string>& environment) {
  ChildProcess driver(argv, environment, testing_support::ChildStdin::kPipe);
  driver.CloseStdin();
  Outcome run;
  run.code = driver.Finish(60s);
  run.errors = driver.error_output();
  return run;
}

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(DriverConfigWarnings, ValuesThatDoNotReadAreNamedAndTheDefaultsUsed) {
  const struct {
    const char* name;
    std::string config;
    std::vector<std::string> warnings;
    const char* selected;  // the port the start selected
  } cases[] = {
      {"a good file", std::string("[Port]\nNumber=1\n[PortMap]\n") + kNoPort + "\n", {}, "com1"},
      {"a number that is none",
       std::string("[Port]\nNumber=abc\n[PortMap]\n") + kNoPort + "\n",
       {"[Port] Number=abc is not a port number from 1 to 256; using 1"},
       "com1"},
      {"a number out of range",
       std::string("[Port]\nNumber=300\n[PortMap]\n") + kNoPort + "\n",
       {"[Port] Number=300 is not a port number from 1 to 256; using 1"},
       "com1"},
      {"a map key of no port",
       "[Port]\nNumber=2\n[PortMap]\nCOM0=/dev/ttyS0\nCOM2=/nonexistent/ttyDV1\n",
       {"[PortMap] COM0=/dev/ttyS0 names no port COM1 to COM256; ignored"},
       "com2"},
      {"an address that cannot open",
       "[Port]\nNumber=2\n[PortMap]\nCOM2=ttyUSB0\n",
       {"[PortMap] COM2=ttyUSB0 is neither a device path nor an rfc2217://HOST:PORT address; "
        "the port will not open"},
       "com2"},
      {"garbage",
       std::string("\x7f\x45LF\x02\x01\n[Port]\nNumber=1\n[PortMap]\n") + kNoPort + "\n",
       {"line 1 is no section, entry or comment; ignored"},
       "com1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DriverWorkspace workspace;
    WriteText(workspace.config(), c.config);
    const Outcome run = RunDriver(workspace.DriverCommand(), workspace.Environment());
    EXPECT_EQ(run.code, 0) << run.errors;
    const std::string prefix = "dialvane: " + workspace.config().string() + ": ";
    std::vector<std::string> warnings;
    for (std::size_t at = run.errors.find(prefix); at != std::string::npos;
         at = run.errors.find(prefix, at + 1)) {
      const std::size_t start = at + prefix.size();
      warnings.push_back(run.errors.substr(start, run.errors.find('\n', start) - start));
    }
    EXPECT_EQ(warnings, c.warnings) << run.errors;
    EXPECT_NE(workspace.ReadHistory("000000.mdh").find(std::string("Select Port ") + c.selected),
              std::string::npos)
        << workspace.ReadHistory("000000.mdh");
  }
}

// An explicit file or folder that cannot be used: one line naming it, exit code 2,
// nothing made.
struct UnusablePath {
  const char* name;
  std::string path;
  bool as_another_user;
  std::string reason;
};

TEST(DriverConfigWarnings, AnExplicitConfigThatCannotBeReadEndsTheDriver) {
  DriverWorkspace workspace;
  const fs::path root = workspace.config().parent_path();
  WriteText(root / "unreadable.ini", "[Port]\nNumber=1\n");
  fs::permissions(root / "unreadable.ini", fs::perms::none);
  fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(workspace.start_directory(), fs::perms::all);
  const UnusablePath cases[] = {
      {"missing", (root / "missing.ini").string(), false, "No such file or directory"},
      {"a folder", root.string(), false, "it is not a regular file"},
      {"unreadable", (root / "unreadable.ini").string(), true, "Permission denied"},
  };
  const std::vector<std::string> environment = {
      "VELMORA_LINK_DIR=" + (workspace.start_directory() / "link").string(),
      "XDG_RUNTIME_DIR=" + workspace.start_directory().string(),
      "HOME=" + workspace.start_directory().string()};
  for (const UnusablePath& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv = {"/usr/bin/env",
                                     "-C",
                                     workspace.start_directory().string(),
                                     std::string(DV_BIN_DIR) + "/dialvane",
                                     "--headless",
                                     "--config",
                                     c.path};
    if (c.as_another_user) argv = AsAnotherUser(argv);
    const Outcome run = RunDriver(argv, environment);
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.errors, "dialvane: --config " + c.path + ": " + c.reason + "\n");
    EXPECT_TRUE(fs::is_empty(workspace.start_directory())) << "the driver made something";
  }
}

TEST(DriverPortErrors, TheTokenStaysAndTheOperatorLearnsTheDeviceAndTheReason) {
  DriverWorkspace workspace;
  const fs::path root = workspace.config().parent_path();
  const fs::path locked_port = root / "ttyDV-mode-000";
  WriteText(locked_port, "");
  fs::permissions(locked_port, fs::perms::none);
  WriteText(workspace.config(), "[Port]\nNumber=1\n[PortMap]\nCOM1=" + locked_port.string() +
                                    "\nCOM2=/nonexistent/ttyDV2\nCOM3=rfc2217://127.0.0.1:1\n");
  fs::permissions(workspace.config(), fs::perms::owner_all | fs::perms::others_read);
  fs::permissions(root, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(workspace.start_directory(), fs::perms::all);

  const struct {
    const char* port;
    const char* token;
    std::string line;
  } cases[] = {
      {"1", "< port busy >",
       "dialvane: cannot open " + locked_port.string() +
           ": Permission denied (is the user in the dialout group?)"},
      {"2", "< port not found >",
       "dialvane: cannot open /nonexistent/ttyDV2: No such file or directory"},
      {"3", "< port not found >",
       "dialvane: cannot open rfc2217://127.0.0.1:1: Connection refused"},
      {"200", "< port not found >",
       "dialvane: cannot open COM200: no device is mapped to it ([PortMap] of the config file)"},
  };
  // One start: the configured port first, then the others typed by the operator.
  ChildProcess driver(AsAnotherUser({"/usr/bin/env", "-C", workspace.start_directory().string(),
                                     std::string(DV_BIN_DIR) + "/dialvane", "--headless",
                                     "--config", workspace.config().string()}),
                      {"VELMORA_LINK_DIR=" + (workspace.start_directory() / "link").string(),
                       "XDG_RUNTIME_DIR=" + workspace.start_directory().string(),
                       "HOME=" + workspace.start_directory().string()},
                      testing_support::ChildStdin::kPipe);
  driver.WriteStdin("Select Port COM2:\nSelect Port COM3:\nSelect Port COM200:\n");
  driver.CloseStdin();
  ASSERT_EQ(driver.Finish(60s), 0) << driver.error_output();
  const std::string history = workspace.ReadHistory("000000.mdh");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    EXPECT_NE(history.find(std::string("Select Port com") + c.port + ":  ...  " + c.token),
              std::string::npos)
        << history;
    EXPECT_NE(driver.error_output().find(c.line + "\n"), std::string::npos)
        << driver.error_output();
  }
}

class AgentSettingsWarnings : public testing::Test {
 protected:
  // The agent started with a handle no monitor answers to: it reads its settings,
  // opens its database, and ends with exit code 1 when the registration fails.
  Outcome Start(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {kAgent, "1234567", "--headless", "--home", home_.string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    ChildProcess agent(argv, workspace_.Environment("0.01"));
    Outcome run;
    run.code = agent.Finish(60s);
    run.errors = agent.error_output();
    return run;
  }

  tarnwick::testing_support::AgentWorkspace workspace_{"tarnwick-settings"};
  const fs::path& home_ = workspace_.home();
};

TEST_F(AgentSettingsWarnings, ValuesThatDoNotReadAreNamedInTheErrorFileAndOnStandardError) {
  const struct {
    const char* name;
    std::string ini;
    std::vector<std::string> notes;
  } cases[] = {
      {"numbers and switches that are none",
       "[OpcServers]\r\nCount=2\r\n1=127.0.0.1\r\nPort=abc\r\nSSL=yes\r\nUsePort=1x\r\n"
       "AcceptanceCode=99999999999\r\n[Proxy]\r\nPort=\r\nTimeOut=fast\r\n",
       {"[OpcServers] 2 is missing, with Count=2; using 192.168.1.1",
        "[OpcServers] SSL=yes is not a number; using 0",
        "[OpcServers] UsePort=1x is not a number; using 0",
        "[OpcServers] Port=abc is not a number; using 80",
        "[OpcServers] AcceptanceCode=99999999999 is out of range; using 777",
        "[Proxy] Port= is not a number; using 3128",
        "[Proxy] TimeOut=fast is not a number; using 300"}},
      {"a count that is none",
       "[OpcServers]\r\nCount=abc\r\n1=127.0.0.1\r\n",
       {"[OpcServers] Count=abc is not a number; using 0"}},
      {"garbage",
       "\x01\x02garbage\r\n[Agent]\r\nName=north\r\n",
       {"line 1 is no section, entry or comment; ignored"}},
      {"a user and password over plain HTTP",
       "[OpcServers]\r\nCount=1\r\n1=127.0.0.1\r\nUser=agent\r\nPassword=s3cret\r\n",
       {"[OpcServers] User is set and SSL is off: the user name and password go to the servers "
        "unencrypted; set SSL=1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(home_ / "OpcTarnwick.ini", c.ini);
    fs::remove(home_ / "TarnwickError.txt");
    const Outcome run = Start();
    EXPECT_EQ(run.code, 1) << run.errors;
    const std::string error_file = workspace_.ErrorFile();
    for (const std::string& note : c.notes) {
      EXPECT_NE(run.errors.find("tarnwick: OpcTarnwick.ini: " + note + "\n"), std::string::npos)
          << run.errors;
      EXPECT_NE(error_file.find(" OpcTarnwick.ini: " + note + "\r\n"), std::string::npos)
          << error_file;
    }
    std::size_t told = 0;
    for (std::size_t at = run.errors.find("OpcTarnwick.ini: "); at != std::string::npos;
         at = run.errors.find("OpcTarnwick.ini: ", at + 1))
      ++told;
    EXPECT_EQ(told, c.notes.size()) << run.errors;
    EXPECT_EQ(run.errors.find("s3cret"), std::string::npos) << run.errors;
    EXPECT_EQ(error_file.find("s3cret"), std::string::npos) << error_file;
  }

  // A good file: not a word.
  WriteText(home_ / "OpcTarnwick.ini", "[OpcServers]\r\nCount=1\r\n1=127.0.0.1\r\nPort=8080\r\n");
  const Outcome run = Start();
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.errors.find("OpcTarnwick.ini"), std::string::npos) << run.errors;
}

TEST_F(AgentSettingsWarnings, AnExplicitHomeThatCannotBeReadEndsTheAgent) {
  const fs::path root = workspace_.folder();
  fs::create_directories(root / "unreadable");
  fs::permissions(root / "unreadable", fs::perms::none);
  fs::permissions(root, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  WriteText(root / "a-file", "");
  const UnusablePath cases[] = {
      {"missing", (root / "missing").string(), false, "No such file or directory"},
      {"a file", (root / "a-file").string(), false, "it is not a folder"},
      {"unreadable", (root / "unreadable").string(), true, "Permission denied"},
  };
  for (const UnusablePath& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv = {kAgent, "1234567", "--headless", "--home", c.path};
    if (c.as_another_user) argv = AsAnotherUser(argv);
    ChildProcess agent(argv, {"VELMORA_LINK_DIR=" + (root / "link").string()});
    EXPECT_EQ(agent.Finish(60s), 2);
    EXPECT_EQ(agent.error_output(), "tarnwick: --home " + c.path + ": " + c.reason + "\n");
    EXPECT_TRUE(agent.lines().empty());
  }
  EXPECT_FALSE(fs::exists(root / "missing"));
  EXPECT_FALSE(fs::exists(root / "link")) << "the agent went as far as the link";
}

}  // namespace
