// The command line's memory of commands, walked with Up and Down.
#include "dialvane/ui/command_history.h"

#include <gtest/gtest.h>

#include <string>

namespace dialvane::ui {
namespace {

using Shown = std::optional<std::string>;

// With nothing recorded the walk stays on index 1, the fresh line, and neither direction has
// anything to show, so both calls return nullopt and leave the index unchanged.
TEST(CommandHistory, UpInAnEmptyHistoryDoesNothing) {
  CommandHistory history;
  EXPECT_EQ(history.Up(), std::nullopt);
  EXPECT_EQ(history.Down(), std::nullopt);
  EXPECT_EQ(history.index(), 1u);
}

TEST(CommandHistory, WalksOlderToOneEmptyLineAndBackToOneEmptyLine) {
  CommandHistory history;
  history.Record("Init Modem");
  history.Record("Get messages");
  // Restart puts the walk back on index 1, so the first Up lands on index 2, the newest command.
  history.Restart();  // the operator types on a fresh line

  EXPECT_EQ(history.Up(), Shown("Get messages"));
  EXPECT_EQ(history.Up(), Shown("Init Modem"));
  EXPECT_EQ(history.Up(), Shown("")) << "past the oldest: one empty line";
  EXPECT_EQ(history.Up(), std::nullopt) << "then nothing";
  // The two commands sit at indexes 2 and 3, and index 4 is the single empty line past the oldest,
  // where Up stops and further calls return nullopt without moving.
  EXPECT_EQ(history.index(), 4u);

  EXPECT_EQ(history.Down(), Shown("Init Modem"));
  EXPECT_EQ(history.Down(), Shown("Get messages"));
  EXPECT_EQ(history.Down(), Shown("")) << "past the newest: one empty line";
  EXPECT_EQ(history.Down(), std::nullopt);
  // Down mirrors Up: index 1 is the empty fresh line, and a Down from there returns nullopt.
  EXPECT_EQ(history.index(), 1u);
}

TEST(CommandHistory, ARepeatAndABlankTextAreNotRecorded) {
  CommandHistory history;
  history.Record("Init Modem");
  history.Record("Init Modem");
  history.Record("   \t ");
  history.Record("");
  // Slots are numbered from 2, newest first, so slot 3 being empty proves the repeat and both
  // blank texts added nothing.
  EXPECT_EQ(history.slot(2), Shown("Init Modem"));
  EXPECT_EQ(history.slot(3), std::nullopt);
  // A repeat of an older command is recorded again as the newest.
  history.Record("Get messages");
  history.Record("Init Modem");
  EXPECT_EQ(history.slot(2), Shown("Init Modem"));
  EXPECT_EQ(history.slot(3), Shown("Get messages"));
  EXPECT_EQ(history.slot(4), Shown("Init Modem"));
}

TEST(CommandHistory, RemembersTheLatest46Commands) {
  CommandHistory history;
  for (int n = 1; n <= 50; ++n)
    history.Record("command " + std::to_string(n));
  EXPECT_EQ(history.slot(CommandHistory::kNewest), Shown("command 50"));
  // Of 50 commands only the latest 46 stay, so the oldest kept is 50 - 46 + 1 = command 5, and
  // slot(1), the fresh line, never holds a command.
  EXPECT_EQ(history.slot(CommandHistory::kOldest), Shown("command 5"));
  EXPECT_EQ(history.slot(CommandHistory::kOldest + 1), std::nullopt);
  EXPECT_EQ(history.slot(1), std::nullopt);

  history.Restart();
  Shown last;
  int steps = 0;
  for (Shown shown = history.Up(); shown; shown = history.Up()) {
    last = shown;
    ++steps;
  }
  EXPECT_EQ(steps, 47) << "46 commands, then the empty line";
  EXPECT_EQ(last, Shown(""));
  // Each Up moves one index from 1: the 46 commands fill indexes 2 to 47 and the empty line is 48,
  // giving 47 steps.
  EXPECT_EQ(history.index(), 48u);
}

TEST(CommandHistory, TakingACommandLeavesTheWalkOnItSoDownClearsTheLine) {
  CommandHistory history;
  history.Record("Init Modem");
  // Record leaves the walk on the command just taken, index 2, rather than on the fresh line.
  EXPECT_EQ(history.index(), 2u);
  // What the command line's Clear does: one Down.
  EXPECT_EQ(history.Down(), Shown(""));
  EXPECT_EQ(history.index(), 1u);
  EXPECT_EQ(history.Up(), Shown("Init Modem"));
}

}  // namespace
}  // namespace dialvane::ui
