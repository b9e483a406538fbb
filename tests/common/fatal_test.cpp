/*
 * Death tests for Fatal. Each case runs in a child process and checks that the child exits with
 * code 1 and that its standard error holds exactly the expected lines. By default the text is
 * written as one line. InstallFatalScreen hands the text to a function instead, and nullptr brings
 * back the default.
 */
#include "common/fatal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

// Texts are matched as whole lines of standard error: nothing else may be written,
// which also shows that no exit handler ran.
TEST(FatalDeathTest, DefaultScreenWritesTheTextAsOneLineAndExitsWithOne) {
  EXPECT_EXIT(common::Fatal("WritePort() failure"), testing::ExitedWithCode(1),
              "^WritePort\\(\\) failure\n$");
}

TEST(FatalDeathTest, EndsWithoutRunningExitHandlers) {
  // The atexit handler would add a line that the pattern forbids, so a match shows that Fatal
  // ended the process without running exit handlers.
  EXPECT_EXIT(
      {
        std::atexit([] { std::fputs("clean-up ran\n", stderr); });
        common::Fatal("CreateEvent() in <CEvent> failure");
      },
      testing::ExitedWithCode(1), "^CreateEvent\\(\\) in <CEvent> failure\n$");
}

void RecordingScreen(const char* text) {
  std::fprintf(stderr, "screen got [%s]\n", text);
}

TEST(FatalDeathTest, InstalledScreenReceivesTheExactText) {
  // The trailing blanks belong to the text and must arrive.
  EXPECT_EXIT(
      {
        common::InstallFatalScreen(RecordingScreen);
        common::Fatal("Port Menu updating failure #7  ");
      },
      testing::ExitedWithCode(1), "^screen got \\[Port Menu updating failure #7  \\]\n$");
}

void FailingScreen(const char* text) {
  std::fprintf(stderr, "showing [%s]\n", text);
  // A Fatal called from inside the screen must still end the process with code 1. Its own text is
  // not shown, since the pattern allows only the screen's line.
  common::Fatal("the screen itself failed");
}

TEST(FatalDeathTest, AScreenThatFailsWhileShowingStillEndsTheProcess) {
  EXPECT_EXIT(
      {
        common::InstallFatalScreen(FailingScreen);
        common::Fatal("WaitFor() failure");
      },
      testing::ExitedWithCode(1), "^showing \\[WaitFor\\(\\) failure\\]\n$");
}

TEST(FatalDeathTest, InstallingNoScreenRestoresTheDefault) {
  EXPECT_EXIT(
      {
        common::InstallFatalScreen(RecordingScreen);
        common::InstallFatalScreen(nullptr);
        common::Fatal("ReadPort() failure");
      },
      testing::ExitedWithCode(1), "^ReadPort\\(\\) failure\n$");
}

// Two threads fail at once and exactly one text appears. Which one depends on timing, so either is
// accepted.
TEST(FatalDeathTest, OnlyTheFirstOfTwoFailingThreadsIsShown) {
  EXPECT_EXIT(
      {
        std::thread first([] { common::Fatal("first failure"); });
        std::thread second([] { common::Fatal("second failure"); });
        first.join();
        second.join();
      },
      testing::ExitedWithCode(1), "^(first|second) failure\n$");
}

}  // namespace
