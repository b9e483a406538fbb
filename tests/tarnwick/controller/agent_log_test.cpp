#include "tarnwick/controller/agent_log.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "common/cp1251.h"
#include "tests/tarnwick/support/recording_memo.h"

namespace {

namespace fs = std::filesystem;
using tarnwick::AgentLog;
using tarnwick::testing_support::RecordingMemo;

std::tm At(int year, int month, int day, int hour, int minute, int second) {
  std::tm time{};
  time.tm_year = year - 1900;
  time.tm_mon = month - 1;
  time.tm_mday = day;
  time.tm_hour = hour;
  time.tm_min = minute;
  time.tm_sec = second;
  return time;
}

// A folder of its own per test, so that parallel runs from several build folders
// never share an error file.
fs::path FreshFolder() {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const fs::path folder =
      fs::temp_directory_path() / (std::string("tarnwick_agent_log_") + test->name() + "_" +
                                   std::to_string(std::random_device{}()));
  fs::create_directories(folder);
  return folder;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

class AgentLogTest : public ::testing::Test {
 protected:
  ~AgentLogTest() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  AgentLog LogTo(const fs::path& error_file) {
    return AgentLog(
        memo_, error_file, [this] { return button_down_; }, [this] { return now_; });
  }

  std::string ErrorFile() const { return ReadFile(error_file_); }

  const fs::path folder_ = FreshFolder();
  const fs::path error_file_ = folder_ / tarnwick::kErrorFileName;
  RecordingMemo memo_;
  bool button_down_ = false;
  std::tm now_ = At(2024, 3, 5, 9, 7, 4);
  AgentLog log_ = LogTo(error_file_);
};

TEST_F(AgentLogTest, ButtonUpKeepsOnlyErrorLines) {
  log_.Log("ordinary");
  log_.LogError("trouble");
  log_.Log("ordinary again");

  EXPECT_EQ(memo_.lines, std::vector<std::string>{"09:07:04 trouble"});
  EXPECT_EQ(ErrorFile(), "05.03.2024 09:07:04 09:07:04 trouble\r\n");
}

TEST_F(AgentLogTest, ButtonDownKeepsBothInCallOrder) {
  button_down_ = true;
  log_.Log("ordinary");
  log_.LogError("trouble");
  button_down_ = false;
  log_.Log("hidden");

  EXPECT_EQ(memo_.lines, (std::vector<std::string>{"09:07:04 ordinary", "09:07:04 trouble"}));
  EXPECT_EQ(ErrorFile(),
            "05.03.2024 09:07:04 09:07:04 ordinary\r\n"
            "05.03.2024 09:07:04 09:07:04 trouble\r\n");
}

TEST_F(AgentLogTest, LogShowsTheLineBeforeWritingItAndLogErrorAfter) {
  std::vector<std::string> file_at_append;
  memo_.before_append = [&] { file_at_append.push_back(ErrorFile()); };
  button_down_ = true;

  log_.Log("ordinary");
  log_.LogError("trouble");

  ASSERT_EQ(file_at_append.size(), 2u);
  EXPECT_EQ(file_at_append[0], "");
  EXPECT_EQ(file_at_append[1],
            "05.03.2024 09:07:04 09:07:04 ordinary\r\n"
            "05.03.2024 09:07:04 09:07:04 trouble\r\n");
}

TEST_F(AgentLogTest, MemoIsClearedOnlyWhenItHoldsMoreThanTheLimit) {
  button_down_ = true;
  const std::function<void(std::string_view)> operations[] = {
      [this](std::string_view text) { log_.Log(text); },
      [this](std::string_view text) { log_.LogError(text); }};
  for (const auto& add : operations) {
    memo_.lines.assign(tarnwick::kMemoLineLimit, "old");
    memo_.clears = 0;

    add("513th");
    EXPECT_EQ(memo_.clears, 0);
    ASSERT_EQ(memo_.lines.size(), 513u);
    EXPECT_EQ(memo_.lines.back(), "09:07:04 513th");

    add("after");
    EXPECT_EQ(memo_.clears, 1);
    EXPECT_EQ(memo_.lines, std::vector<std::string>{"09:07:04 after"});
  }
}

TEST_F(AgentLogTest, TimeStampsUseTwoDigitFieldsAndTwentyFourHours) {
  const struct {
    std::tm time;
    const char* memo_line;
    const char* file_line;
  } cases[] = {
      {At(2024, 3, 5, 9, 7, 4), "09:07:04 x", "05.03.2024 09:07:04 09:07:04 x\r\n"},
      {At(2023, 12, 31, 23, 59, 59), "23:59:59 x", "31.12.2023 23:59:59 23:59:59 x\r\n"},
      {At(2025, 1, 1, 0, 0, 0), "00:00:00 x", "01.01.2025 00:00:00 00:00:00 x\r\n"},
      {At(2024, 10, 15, 13, 5, 30), "13:05:30 x", "15.10.2024 13:05:30 13:05:30 x\r\n"},
  };
  for (const auto& c : cases) {
    memo_.lines.clear();
    fs::remove(error_file_);
    now_ = c.time;

    log_.LogError("x");

    EXPECT_EQ(memo_.lines, std::vector<std::string>{c.memo_line});
    EXPECT_EQ(ErrorFile(), c.file_line);
  }
}

TEST_F(AgentLogTest, TextsPassThroughAsWindows1251Bytes) {
  const std::string text = common::Utf8ToCp1251("старт");
  ASSERT_EQ(text, "\xF1\xF2\xE0\xF0\xF2");

  log_.LogError(text);

  EXPECT_EQ(memo_.lines, std::vector<std::string>{"09:07:04 " + text});
  EXPECT_EQ(ErrorFile(), "05.03.2024 09:07:04 09:07:04 " + text + "\r\n");
}

TEST_F(AgentLogTest, AppendToErrorFileWritesTheBareText) {
  // What the sender's log message does: the stamped line, then the text once more.
  log_.LogError("Server 10.0.0.1 not answering");
  log_.AppendToErrorFile("Server 10.0.0.1 not answering");

  EXPECT_EQ(memo_.lines, std::vector<std::string>{"09:07:04 Server 10.0.0.1 not answering"});
  EXPECT_EQ(ErrorFile(),
            "05.03.2024 09:07:04 09:07:04 Server 10.0.0.1 not answering\r\n"
            "05.03.2024 09:07:04 Server 10.0.0.1 not answering\r\n");
}

TEST_F(AgentLogTest, EmptyTextShowsAnEmptyMemoLineAndKeepsTheTimeInTheFile) {
  button_down_ = true;
  log_.Log("");
  log_.LogError("");

  EXPECT_EQ(memo_.lines, (std::vector<std::string>{"", ""}));
  EXPECT_EQ(ErrorFile(),
            "05.03.2024 09:07:04 09:07:04 \r\n"
            "05.03.2024 09:07:04 09:07:04 \r\n");
}

TEST_F(AgentLogTest, AppendsToWhatTheFileAlreadyHolds) {
  {
    std::ofstream earlier(error_file_, std::ios::binary);
    earlier << "01.01.2020 10:00:00 10:00:00 earlier run\r\n";
  }
  log_.LogError("first");
  AgentLog second_log = LogTo(error_file_);
  second_log.LogError("second");

  EXPECT_EQ(ErrorFile(),
            "01.01.2020 10:00:00 10:00:00 earlier run\r\n"
            "05.03.2024 09:07:04 09:07:04 first\r\n"
            "05.03.2024 09:07:04 09:07:04 second\r\n");
}

TEST_F(AgentLogTest, FileIsOpenedAfreshForEveryLine) {
  log_.LogError("first");
  const fs::path rotated = folder_ / "rotated.txt";
  fs::rename(error_file_, rotated);

  log_.LogError("second");

  EXPECT_EQ(ReadFile(rotated), "05.03.2024 09:07:04 09:07:04 first\r\n");
  EXPECT_EQ(ErrorFile(), "05.03.2024 09:07:04 09:07:04 second\r\n");
}

TEST_F(AgentLogTest, FileThatCannotBeOpenedThrowsBeforeTheErrorReachesTheMemo) {
  AgentLog log = LogTo(folder_ / "missing" / tarnwick::kErrorFileName);
  try {
    log.LogError("trouble");
    FAIL() << "no exception";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    EXPECT_NE(std::string(error.what()).find(tarnwick::kErrorFileName), std::string::npos);
  }
  EXPECT_TRUE(memo_.lines.empty());

  // Log shows the line first, so the memo has it when the file fails.
  button_down_ = true;
  EXPECT_THROW(log.Log("ordinary"), std::system_error);
  EXPECT_EQ(memo_.lines, std::vector<std::string>{"09:07:04 ordinary"});

  EXPECT_THROW(log.AppendToErrorFile("bare"), std::system_error);
}

TEST_F(AgentLogTest, FolderInPlaceOfTheFileThrows) {
  fs::create_directory(error_file_);
  EXPECT_THROW(log_.LogError("trouble"), std::system_error);
}

TEST_F(AgentLogTest, FailedWriteThrows) {
  const fs::path full_device = "/dev/full";
  if (!fs::exists(full_device)) GTEST_SKIP() << "needs " << full_device << " to fail writes";
  AgentLog log = LogTo(full_device);
  try {
    log.LogError("trouble");
    FAIL() << "no exception";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::errc::no_space_on_device);
  }
}

// With a fallback, a file that cannot take lines stops nothing: the memo shows them, the
// fallback gets the reason once and every line, and the file says what it missed once
// it takes lines again.
TEST_F(AgentLogTest, WithAFallbackLinesTheFileCannotTakeGoThereAndTheFileLaterSaysWhatItMissed) {
  std::vector<std::string> elsewhere;
  log_.set_fallback("the journal", [&](std::string_view text) { elsewhere.emplace_back(text); });
  log_.LogError("before");
  fs::create_directory(folder_ / "gone");
  fs::rename(error_file_, folder_ / "gone" / "before.txt");
  fs::create_directory(error_file_);  // not even root appends to a folder

  now_ = At(2024, 3, 5, 9, 8, 0);
  EXPECT_NO_THROW(log_.LogError("trouble"));
  button_down_ = true;
  EXPECT_NO_THROW(log_.Log("ordinary"));
  EXPECT_NO_THROW(log_.AppendToErrorFile("bare"));
  EXPECT_EQ(memo_.lines,
            (std::vector<std::string>{"09:07:04 before", "09:08:00 trouble", "09:08:00 ordinary"}));
  ASSERT_EQ(elsewhere.size(), 4u);
  EXPECT_EQ(elsewhere[0],
            "cannot open the error file " + error_file_.string() + ": Is a directory");
  EXPECT_EQ(elsewhere[1], "09:08:00 trouble");
  EXPECT_EQ(elsewhere[2], "09:08:00 ordinary");
  EXPECT_EQ(elsewhere[3], "bare");

  fs::remove(error_file_);
  now_ = At(2024, 3, 5, 9, 9, 30);
  log_.LogError("back");
  EXPECT_EQ(ErrorFile(),
            "\r\n05.03.2024 09:09:30 09:09:30 the error file could not be written from "
            "05.03.2024 09:08:00 on (Is a directory): 3 lines are missing here; they went to "
            "the journal\r\n"
            "05.03.2024 09:09:30 09:09:30 back\r\n");
  log_.LogError("on");
  EXPECT_EQ(elsewhere.size(), 4u);
  EXPECT_NE(ErrorFile().find("09:09:30 back\r\n05.03.2024 09:09:30 09:09:30 on\r\n"),
            std::string::npos)
      << "the gap is told once";
}

TEST_F(AgentLogTest, WithAFallbackAFullDiskIsReportedOnceWithItsReason) {
  const fs::path full_device = "/dev/full";
  if (!fs::exists(full_device)) GTEST_SKIP() << "needs " << full_device << " to fail writes";
  AgentLog log = LogTo(full_device);
  std::vector<std::string> elsewhere;
  log.set_fallback("standard error", [&](std::string_view text) { elsewhere.emplace_back(text); });
  log.LogError("one");
  log.LogError("two");
  EXPECT_EQ(elsewhere, (std::vector<std::string>{
                           "cannot write to the error file /dev/full: No space left on device",
                           "09:07:04 one", "09:07:04 two"}));
}

TEST(AgentLogClock, DefaultClockStampsBothLogsWithOneReading) {
  const fs::path folder = FreshFolder();
  RecordingMemo memo;
  AgentLog log(memo, folder / tarnwick::kErrorFileName, [] { return false; });

  log.LogError("now");

  const std::string file = ReadFile(folder / tarnwick::kErrorFileName);
  fs::remove_all(folder);
  std::smatch match;
  ASSERT_TRUE(std::regex_match(
      file, match,
      std::regex(R"((\d\d)\.(\d\d)\.(\d{4}) (\d\d:\d\d:\d\d) (\d\d:\d\d:\d\d) now\r\n)")))
      << file;
  EXPECT_EQ(match[4], match[5]);
  ASSERT_EQ(memo.lines.size(), 1u);
  EXPECT_EQ(memo.lines[0], match.str(5) + " now");
}

}  // namespace
