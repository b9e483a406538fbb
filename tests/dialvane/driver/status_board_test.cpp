// The status board on a real file: what it writes as the port thread's news comes, that
// it writes from its own thread, how it ends, and what it says when it cannot write.
#include "dialvane/driver/status_board.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "dialvane/driver/status_folder.h"

namespace dialvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Each test gets a fresh folder under the system temp directory, and the status file lives in a
// run subfolder that SetUp never makes, so the first test relies on the board creating it.
class StatusBoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "dv-board-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX inside the string's own buffer, so pattern holds the real folder
    // name afterwards; a null result means no folder exists and the test stops here.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { fs::remove_all(folder_); }

  // json::parse throws on a missing or half-written file, which is why every Read below follows a
  // Flush or a Stop.
  json Read() const {
    std::ifstream in(folder_ / "run" / kDriverStatusFileName);
    return json::parse(in);
  }

  fs::path folder_;
  // Lines handed to the board's report callback; the tests expect none on success and exactly one
  // for a lasting write failure.
  std::vector<std::string> reports_;
  // Thread ids seen inside the address callback, compared after Stop with the test's own thread.
  std::vector<std::thread::id> asked_from_;
};

TEST_F(StatusBoardTest, TheFileFollowsTheNewsAndSaysStoppedAtTheEnd) {
  // The address callback answers only for port 3, so once port 4 is selected the address comes
  // back empty and the file shows null.
  DriverStatusBoard board(
      folder_ / "run" / kDriverStatusFileName,
      [this](unsigned number) {
        asked_from_.push_back(std::this_thread::get_id());
        return number == 3 ? std::string("/dev/ttyUSB0") : std::string();
      },
      [this](const std::string& line) { reports_.push_back(line); });
  board.Start(3);
  board.Flush();
  json status = Read();
  EXPECT_EQ(status["state"], "running");
  EXPECT_EQ(status["port"]["address"], "/dev/ttyUSB0");
  EXPECT_EQ(status["modem"], "not open");
  EXPECT_EQ(status["job"], nullptr);

  board.JobStarted({"Select Port", "", "", 3});
  board.ModemChanged(ModemCondition::kInitialising);
  board.Flush();
  status = Read();
  EXPECT_EQ(status["modem"], "initialising");
  EXPECT_EQ(status["job"]["kind"], "Select Port");

  // The failure text goes into modem_error, and ending the job moves it out of job into last_job
  // with that same text as its result.
  board.ModemChanged(ModemCondition::kFailed, "< modem error #11 >");
  board.JobEnded("< modem error #11 >");
  // Selecting port 4 renames the port COM4 and asks for its address again, which the callback
  // leaves empty.
  board.PortSelected(4);
  board.Flush();
  status = Read();
  EXPECT_EQ(status["modem"], "failed");
  EXPECT_EQ(status["modem_error"], "< modem error #11 >");
  EXPECT_EQ(status["job"], nullptr);
  EXPECT_EQ(status["last_job"]["result"], "< modem error #11 >");
  EXPECT_EQ(status["port"]["name"], "COM4");
  EXPECT_EQ(status["port"]["address"], nullptr);

  // A job ended without one in hand changes nothing.
  board.JobEnded("< OK >");
  // Reaching ready drops modem_error, and the text passed here is not stored, as the later check
  // for no modem_error shows.
  board.ModemChanged(ModemCondition::kReady, "ignored without a failure");
  // Stop writes the final state itself, so no Flush is needed before the Read that follows.
  board.Stop();
  status = Read();
  EXPECT_EQ(status["state"], "stopped");
  EXPECT_EQ(status["modem"], "ready");
  EXPECT_FALSE(status.contains("modem_error"));
  EXPECT_EQ(status["last_job"]["result"], "< modem error #11 >");
  // Only one job ever ended, so nothing sits behind last_job.
  EXPECT_TRUE(status["earlier_jobs"].empty());
  EXPECT_TRUE(reports_.empty());
  // The port thread never waits for the file: the board asks for the address, and
  // writes, on its own thread.
  ASSERT_FALSE(asked_from_.empty());
  for (const std::thread::id id : asked_from_)
    EXPECT_NE(id, std::this_thread::get_id());
}

TEST_F(StatusBoardTest, AFileThatCannotBeWrittenIsSaidOnceAndWrittenWhenItCanBe) {
  const fs::path file = folder_ / "run" / kDriverStatusFileName;
  // A directory at the file's path makes every write fail for as long as it stays.
  fs::create_directories(file);  // a folder in the file's place
  DriverStatusBoard board(file, nullptr,
                          [this](const std::string& line) { reports_.push_back(line); });
  board.Start(1);
  board.JobStarted({"Init Modem", "", "", 0});
  board.Flush();
  board.JobEnded("< OK >");
  board.Flush();
  // Two failed flushes give only one report, so a failure that persists is not reported again.
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_THAT(reports_[0], ::testing::StartsWith("dialvane: status file: cannot write \"" +
                                                 file.string() + "\""));

  fs::remove(file);
  // Any later news triggers a fresh write, which carries the job kept in memory while writing
  // failed; the successful write adds no report.
  board.ModemChanged(ModemCondition::kReady);
  board.Flush();
  EXPECT_EQ(Read()["last_job"]["kind"], "Init Modem");
  EXPECT_EQ(reports_.size(), 1u);
}

// The environment is passed in as a lookup function, so each case sets only the two variables the
// path depends on.
TEST(DriverStatusPath, TheServiceFolderTheUsersRuntimeFolderOrBesideTheConfigFile) {
  struct Case {
    const char* name;
    const char* runtime_directory;
    const char* xdg_runtime_dir;
    std::string expected;
  };
  const Case cases[] = {
      {"systemd's folder", "/run/dialvane", "/run/user/1000", "/run/dialvane/dialvane.status"},
      {"the first of several", "/run/dialvane:/run/other", nullptr,
       "/run/dialvane/dialvane.status"},
      {"the user's runtime folder", nullptr, "/run/user/1000",
       "/run/user/1000/dialvane/dialvane.status"},
      {"an empty one is passed over", "", "/run/user/1000",
       "/run/user/1000/dialvane/dialvane.status"},
      {"a relative one is passed over", "run", "tmp", "/etc/dialvane/dialvane.status"},
      {"neither", nullptr, nullptr, "/etc/dialvane/dialvane.status"},
  };
  for (const Case& c : cases) {
    // Unset variables, and any other name, read as null, the way getenv reports a missing
    // variable.
    const auto environment = [&c](const char* name) -> const char* {
      if (std::string(name) == "RUNTIME_DIRECTORY") return c.runtime_directory;
      if (std::string(name) == "XDG_RUNTIME_DIR") return c.xdg_runtime_dir;
      return nullptr;
    };
    EXPECT_EQ(DriverStatusPath("/etc/dialvane/dialvane.ini", environment), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace dialvane
