/*
 * Checks MemoryScreen's console model. Each console keeps lines with a cursor column, a row holds
 * at most 400 bytes and only the last 100 lines stay. Controls keep their colours and text
 * separately, and optional callbacks echo each byte or the bottom line. Table cases each start on
 * a fresh screen and compare the kept lines and the final column. The last test checks that bytes
 * written from several threads all arrive.
 */
#include "dialvane/driver/memory_screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace dialvane {
namespace {

using Lines = std::vector<std::string>;

// A table row: a name for the trace, the writes to make, the expected lines and the final column.
struct ConsoleCase {
  const char* name;
  std::function<void(MemoryScreen&)> write;
  Lines lines;
  std::uint32_t column;
};

constexpr Console kConsole = Console::kHighLevel;

void Write(MemoryScreen& screen, std::string_view text) {
  screen.WriteText(kConsole, text);
}

// The status-in-place idiom: the same column, cleared, and the new text.
void Status(MemoryScreen& screen, std::uint32_t column, std::string_view text) {
  screen.SetColumn(kConsole, column);
  screen.ClearToEndOfLine(kConsole);
  Write(screen, text);
}

TEST(MemoryScreenTest, ConsoleKeepsTextAsTheConsoleWindowDoes) {
  // 400 bytes fill a row exactly, so any further byte on it is dropped.
  const std::string full_row(400, 'x');
  const ConsoleCase cases[] = {
      {"never written", [](MemoryScreen&) {}, {""}, 0},
      {"lines", [](MemoryScreen& s) { Write(s, "AT\nOK"); }, {"AT", "OK"}, 2},
      {"a line feed leaves an empty bottom line",
       [](MemoryScreen& s) { Write(s, "OK\n"); },
       {"OK", ""},
       0},
      {"blank rows between lines stay",
       [](MemoryScreen& s) { Write(s, "\n\nA\n\nB"); },
       {"A", "", "B"},
       1},
      {"control bytes other than a line feed show nothing",
       [](MemoryScreen& s) { Write(s, std::string("A\rB\x07\tC\x1B\x00", 8) + "D"); },
       {"ABCD"},
       4},
      {"Windows-1251 bytes are text",
       [](MemoryScreen& s) { Write(s, "\xC0\xFF"); },
       {"\xC0\xFF"},
       2},
      {"a 401st byte is dropped",
       [&](MemoryScreen& s) { Write(s, full_row + "yz"); },
       {full_row},
       400},
      {"a line feed still works at column 400",
       [&](MemoryScreen& s) { Write(s, full_row + "\nA"); },
       {full_row, "A"},
       1},
      {"setting the column beyond the text leaves blanks",
       [](MemoryScreen& s) {
         Write(s, "ABC");
         // Column 6 is past the 3-byte text, so blanks fill the gap: "ABC   Z", and the column
         // ends at 7.
         s.SetColumn(kConsole, 6);
         Write(s, "Z");
       },
       {"ABC   Z"},
       7},
      {"setting the column back overwrites and keeps the rest",
       [](MemoryScreen& s) {
         Write(s, "ABCDEF");
         // Writing at column 2 replaces one byte and leaves the rest of the row in place.
         s.SetColumn(kConsole, 2);
         Write(s, "x");
       },
       {"ABxDEF"},
       3},
      {"clearing blanks from the column and leaves the column",
       [](MemoryScreen& s) {
         Write(s, "ABCDEF");
         s.SetColumn(kConsole, 2);
         // Clearing cuts the row at the column but does not move the column.
         s.ClearToEndOfLine(kConsole);
       },
       {"AB"},
       2},
      {"clearing touches only the bottom line",
       [](MemoryScreen& s) {
         Write(s, "ABCDEF\nGH");
         s.SetColumn(kConsole, 0);
         // Clearing at column 0 empties the bottom line "GH" and leaves "ABCDEF" above it
         // untouched.
         s.ClearToEndOfLine(kConsole);
       },
       {"ABCDEF", ""},
       0},
      {"from column 400 on nothing is written and nothing cleared",
       [](MemoryScreen& s) {
         Write(s, "ABC");
         // At column 400 and beyond, writes and clears do nothing, yet the column still reports
         // whatever was set (0xFFFFFFFF here).
         s.SetColumn(kConsole, 400);
         s.ClearToEndOfLine(kConsole);
         Write(s, "Z");
         s.SetColumn(kConsole, 0xFFFFFFFF);
         s.ClearToEndOfLine(kConsole);
         Write(s, "Z");
       },
       {"ABC"},
       0xFFFFFFFF},
      {"a status shown in place",
       [](MemoryScreen& s) {
         Write(s, "Loading ");
         // Column 8 is just after "Loading ". "100 %" is cleared before "7 %" is written, so
         // nothing is left over, and the column ends at 8 + 3 = 11.
         Status(s, 8, "100 %");
         Status(s, 8, "7 %");
       },
       {"Loading 7 %"},
       11},
  };
  for (const ConsoleCase& row : cases) {
    SCOPED_TRACE(row.name);
    MemoryScreen screen;
    row.write(screen);
    EXPECT_EQ(screen.Lines(kConsole), row.lines);
    EXPECT_EQ(screen.Column(kConsole), row.column);
  }
}

TEST(MemoryScreenTest, KeepsTheLastHundredLines) {
  MemoryScreen screen;
  for (int line = 0; line <= 100; ++line) {
    if (line > 0) Write(screen, "\n");
    Write(screen, "line " + std::to_string(line));
  }
  const Lines lines = screen.Lines(kConsole);
  ASSERT_EQ(lines.size(), 100u);
  EXPECT_EQ(lines.front(), "line 1");
  EXPECT_EQ(lines.back(), "line 100");
}

TEST(MemoryScreenTest, ConsolesAndControlsAreApart) {
  MemoryScreen screen;
  screen.WriteText(Console::kHighLevel, "Dialvane\nstarted");
  screen.WriteText(Console::kLowLevel, "trace");
  // A later SetColours or SetText replaces the earlier one. Each control keeps only what was set
  // on it, and anything never set reads as nullopt.
  screen.SetColours(kLowLevelFrame, 0x000000, 0x8080FF);
  screen.SetColours(kLowLevelFrame, 0x000000, 0x78783C);
  screen.SetText(kLowLevelStatus, "COM1");
  screen.SetText(kLowLevelStatus, "COM3");

  EXPECT_EQ(screen.Lines(Console::kHighLevel), (Lines{"Dialvane", "started"}));
  EXPECT_EQ(screen.Lines(Console::kLowLevel), (Lines{"trace"}));
  // The column is 5, the length of "trace" on the low-level console, unaffected by the high-level
  // writes.
  EXPECT_EQ(screen.Column(Console::kLowLevel), 5u);
  EXPECT_EQ(screen.ColoursOf(kLowLevelFrame), (MemoryScreen::Colours{0x000000, 0x78783C}));
  EXPECT_EQ(screen.TextOf(kLowLevelStatus), "COM3");
  EXPECT_EQ(screen.ColoursOf(kLowLevelStatus), std::nullopt);
  EXPECT_EQ(screen.TextOf(kLowLevelFrame), std::nullopt);
}

TEST(MemoryScreenTest, EchoGetsEveryByteWrittenToAConsole) {
  std::vector<std::pair<Console, char>> echoed;
  // The echo gets every byte in order, including "\r" and "\n" and the byte dropped at column 400.
  MemoryScreen screen([&](Console console, char c) { echoed.emplace_back(console, c); });
  screen.WriteText(Console::kHighLevel, "A\r\n");
  screen.SetColumn(Console::kLowLevel, 400);
  screen.WriteCharacter(Console::kLowLevel, 'Z');  // dropped from the store, echoed all the same

  const std::vector<std::pair<Console, char>> expected = {{Console::kHighLevel, 'A'},
                                                          {Console::kHighLevel, '\r'},
                                                          {Console::kHighLevel, '\n'},
                                                          {Console::kLowLevel, 'Z'}};
  EXPECT_EQ(echoed, expected);
}

TEST(MemoryScreenTest, LineEchoFollowsTheBottomLineThroughRewritesInPlace) {
  std::vector<std::pair<std::string, bool>> lines;
  // The line echo is called after each change to the bottom line, with ended set by a line feed.
  // In the expected trace, the blank in "Go " does not show, SetColumn alone causes no call, and
  // the clear causes one.
  MemoryScreen screen(nullptr, [&](Console console, std::string_view line, bool ended) {
    if (console == Console::kHighLevel) lines.emplace_back(line, ended);
  });
  screen.WriteText(Console::kHighLevel, "Go ");
  const std::uint32_t column = screen.Column(Console::kHighLevel);
  screen.WriteText(Console::kHighLevel, "10%");
  screen.SetColumn(Console::kHighLevel, column);
  screen.ClearToEndOfLine(Console::kHighLevel);
  screen.WriteText(Console::kHighLevel, "OK\n");
  screen.WriteText(Console::kLowLevel, "not here");

  const std::vector<std::pair<std::string, bool>> expected = {
      {"G", false},      {"Go", false}, {"Go", false},   {"Go 1", false},  {"Go 10", false},
      {"Go 10%", false}, {"Go", false}, {"Go O", false}, {"Go OK", false}, {"Go OK", true}};
  EXPECT_EQ(lines, expected);
}

TEST(MemoryScreenTest, WritersOnSeveralThreadsLoseNoByte) {
  constexpr int kWriters = 4;
  // Staying under 400 bytes means the row limit drops nothing, so any shortfall in the counts is a
  // byte lost between threads.
  constexpr int kBytesEach = 90;  // all on one line: 360 of its 400 places
  MemoryScreen screen;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&screen, w] {
      for (int i = 0; i < kBytesEach; ++i)
        screen.WriteCharacter(kConsole, static_cast<char>('a' + w));
    });
  }
  for (std::thread& writer : writers)
    writer.join();

  const Lines lines = screen.Lines(kConsole);
  ASSERT_EQ(lines.size(), 1u);
  // The row holds exactly 360 bytes, and each letter appears 90 times, so no write was lost or
  // overwritten.
  EXPECT_EQ(lines[0].size(), static_cast<std::size_t>(kWriters * kBytesEach));
  for (int w = 0; w < kWriters; ++w) {
    EXPECT_EQ(std::count(lines[0].begin(), lines[0].end(), 'a' + w), kBytesEach);
  }
  EXPECT_EQ(screen.Column(kConsole), static_cast<std::uint32_t>(kWriters * kBytesEach));
}

}  // namespace
}  // namespace dialvane
