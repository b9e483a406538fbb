// The agent making its queue database, killed at any moment of it: the next start must
// find either no database or a whole one, never a file without its tables, which it
// would open and then fail every insert on.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tarnwick/store/queue_database_settings.h"
#include "tests/integration/agent_workspace.h"
#include "tests/tarnwick/support/queue_rows.h"

namespace tarnwick::testing_support {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// `tarnwick --create-database --home HOME`, started; its process id.
pid_t StartCreation(const fs::path& home) {
  const std::string program = std::string(DV_BIN_DIR) + "/tarnwick";
  const pid_t child = fork();
  if (child == 0) {
    execl(program.c_str(), program.c_str(), "--create-database", "--home", home.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  return child;
}

int Wait(pid_t child) {
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

TEST(DatabaseCreationAgentTest, AKilledCreationLeavesNoDatabaseOrAWholeOne) {
  AgentWorkspace workspace("tarnwick-creation");
  QueueDatabaseSettings settings;
  settings.path = workspace.home().string();
  const fs::path name = QueueDatabaseName(settings.path);

  const Clock::time_point start = Clock::now();
  const int status = Wait(StartCreation(workspace.home()));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const Clock::duration whole = Clock::now() - start;
  ASSERT_NO_THROW(ReadQueueRows(settings, DeviceClass::kSkz));
  fs::remove(name);

  constexpr int kKills = 12;
  int whole_ones = 0;
  for (int i = 0; i < kKills; ++i) {
    SCOPED_TRACE("killed " + std::to_string(i) + "/" + std::to_string(kKills) + " of the way");
    const pid_t child = StartCreation(workspace.home());
    std::this_thread::sleep_for(whole * i / kKills);
    kill(child, SIGKILL);
    Wait(child);
    if (fs::exists(name)) {
      ++whole_ones;
      EXPECT_NO_THROW(ReadQueueRows(settings, DeviceClass::kSkz)) << "a half-made database";
      fs::remove(name);
    }
    // The next start makes the database, whatever the killed one left behind.
    const int again = Wait(StartCreation(workspace.home()));
    ASSERT_TRUE(WIFEXITED(again) && WEXITSTATUS(again) == 0) << again;
    EXPECT_NO_THROW(ReadQueueRows(settings, DeviceClass::kSkz));
    fs::remove(name);
  }
  // Some kills came too late to matter, and some early enough to.
  EXPECT_LT(whole_ones, kKills);
}

}  // namespace
}  // namespace tarnwick::testing_support
