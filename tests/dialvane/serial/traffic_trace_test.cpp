/*
 * Checks TraceCharacter, which draws each received byte on the low-level console of a MemoryScreen
 * and is also given the byte received before it. Each table row seeds the console with text. It
 * then feeds its bytes one at a time, carrying the previous byte forward. Finally it compares the
 * console's lines and checks that the high-level console is still a single empty line.
 */
#include "dialvane/serial/traffic_trace.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dialvane/driver/memory_screen.h"

namespace dialvane {
namespace {

using Lines = std::vector<std::string>;

// These are the bytes the table uses for their special drawing: ETX opens a ">>>>>>>>" command
// line, while CR and LF appear as <CR> and <LF>.
constexpr std::uint8_t kEtx = 3;
constexpr std::uint8_t kLf = 10;
constexpr std::uint8_t kCr = 13;

struct TraceCase {
  const char* name;
  std::string before;     // already on the low-level console
  std::uint8_t previous;  // received before the first traced byte
  std::vector<std::uint8_t> received;
  Lines lines;
};

TEST(TraceCharacterTest, ShowsTheTrafficOnTheLowLevelConsole) {
  const TraceCase cases[] = {
      {"a reply to AT",
       "",
       kLf,
       {'A', 'T', kCr, kCr, kLf, 'O', 'K', kCr, kLf},
       {"          AT", "<CR>", "--------", "<CR><LF>  OK", "<CR><LF>"}},
      {"ETX opens a command with a blank line", "xyz", 'z', {kEtx}, {"xyz", "", "", ">>>>>>>>"}},
      {"text after ETX starts in column 10", "", 'z', {kEtx, 'A', 'T'}, {">>>>>>>>  AT"}},
      {"a bell", "OK", 'K', {7}, {"OK", "<07>"}},
      {"byte 26", "OK", 'K', {26}, {"OK", "<26>"}},
      {"byte 0", "OK", 'K', {0}, {"OK", "<00>"}},
      {"byte 31", "OK", 'K', {31}, {"OK", "<31>"}},
      {"a line feed without a CR before it", "OK", 'K', {kLf}, {"OK", "<LF>"}},
      {"CR after LF", "<LF>", kLf, {kCr}, {"<LF>", "<CR>"}},
      {"text goes on where the line is already past column 10",
       "+CREG: 0,1",
       kCr,
       {'x'},
       {"+CREG: 0,1x"}},
      {"bytes above 127 are text", "", 'A', {0xC0, 0xFF}, {"\xC0\xFF"}},
  };
  for (const TraceCase& row : cases) {
    SCOPED_TRACE(row.name);
    MemoryScreen screen;
    screen.WriteText(Console::kLowLevel, row.before);
    // Seeded from the row, so the first byte is judged against a chosen predecessor. For example,
    // an LF after 'K' shows as a lone <LF> line.
    std::uint8_t previous = row.previous;
    for (const std::uint8_t character : row.received) {
      TraceCharacter(screen, character, previous);
      // Updated after each call, so the next byte is traced against the one just shown.
      previous = character;
    }
    EXPECT_EQ(screen.Lines(Console::kLowLevel), row.lines);
    EXPECT_EQ(screen.Lines(Console::kHighLevel), Lines{""}) << "the trace stays on its console";
  }
}

}  // namespace
}  // namespace dialvane
