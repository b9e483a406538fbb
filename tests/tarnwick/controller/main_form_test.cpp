// What the main form does with the sender's posted messages.
#include "tarnwick/controller/main_form.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tarnwick/controller/headless_view.h"

namespace tarnwick {
namespace {

class MainFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "main-form-XXXXXX").string();
    home_ = mkdtemp(pattern.data());
  }
  void TearDown() override { std::filesystem::remove_all(home_); }

  // getline splits only on LF, so each line keeps the CR the form writes before it, which the
  // expectations include.
  std::vector<std::string> ErrorFileLines() const {
    std::ifstream file(home_ / "TarnwickError.txt", std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(file, line))
      lines.push_back(line);
    return lines;
  }

  std::filesystem::path home_;
  HeadlessView view_{false};
};

bool EndsWith(const std::string& text, const std::string& end) {
  // The size check comes first, so a text shorter than `end` never reaches the unsigned
  // subtraction.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST_F(MainFormTest, SenderLogLinesGoInTwiceAndEveryOneBeatsTheHeart) {
  MainForm form({home_}, view_);
  // A lone "+" from the sender only beats the heart: the display shows "-" and nothing is logged.
  form.SenderLog("+");
  EXPECT_EQ(view_.Heartbeat(), "-");
  EXPECT_EQ(view_.LineCount(), 0);
  EXPECT_TRUE(ErrorFileLines().empty());

  // Any other line also flips the heartbeat, here back to "+". It goes to the view once and to the
  // error file twice.
  form.SenderLog("No answer from 10.0.0.1");
  EXPECT_EQ(view_.Heartbeat(), "+");
  EXPECT_EQ(view_.LineCount(), 1);
  const std::vector<std::string> lines = ErrorFileLines();
  ASSERT_EQ(lines.size(), 2u);
  // "dd.MM.yyyy hh:mm:ss hh:nn:ss text", then "dd.MM.yyyy hh:mm:ss text".
  EXPECT_TRUE(EndsWith(lines[0], " No answer from 10.0.0.1\r"));
  // 20 is "dd.MM.yyyy hh:mm:ss " (10 + 1 + 8 + 1), and 9 is the second time, "hh:nn:ss " (8 + 1).
  EXPECT_EQ(lines[0].size(), 20 + 9 + std::string("No answer from 10.0.0.1\r").size());
  EXPECT_EQ(lines[1].size(), 20 + std::string("No answer from 10.0.0.1\r").size());
  EXPECT_TRUE(EndsWith(lines[1], " No answer from 10.0.0.1\r"));
}

TEST_F(MainFormTest, AServerThatStartedIsLoggedThenResent) {
  MainForm form({home_}, view_);
  std::vector<std::string> resent;
  form.set_full_resend([&](const std::string& address) {
    resent.push_back(address);
    // Checked inside the callback, so the log line must already be written when the resend starts.
    EXPECT_EQ(ErrorFileLines().size(), 1u) << "logged before the resend";
  });
  form.ServerStarted("10.0.0.7");
  EXPECT_EQ(resent, std::vector<std::string>{"10.0.0.7"});
  const std::vector<std::string> lines = ErrorFileLines();
  ASSERT_EQ(lines.size(), 1u);
  // The message keeps a space before the CR.
  EXPECT_TRUE(EndsWith(lines[0], " Server 10.0.0.7 started \r")) << lines[0];

  // A database error goes both to the file and to the view, so each count grows by one.
  form.DatabaseError("insert failed");
  EXPECT_EQ(ErrorFileLines().size(), 2u);
  EXPECT_EQ(view_.LineCount(), 2);
}

}  // namespace
}  // namespace tarnwick
