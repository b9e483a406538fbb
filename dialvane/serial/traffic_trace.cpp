/*
 * Writes one received byte into the low-level console's trace. A printable byte joins the current
 * line, padded out to the text column when it follows a control byte. Each control byte starts a
 * new line and shows as a name, with separator rows for ETX and for a repeated CR.
 */
#include "dialvane/serial/traffic_trace.h"

#include <cstdio>

namespace dialvane {
namespace {

constexpr Console kTrace = Console::kLowLevel;
constexpr std::uint8_t kEtx = 3;
constexpr std::uint8_t kLineFeed = 10;
constexpr std::uint8_t kCarriageReturn = 13;
constexpr std::uint8_t kFirstPrintable = 32;

// The column is read once: every space written moves it by one.
void FillToColumn(Screen& screen, std::uint32_t target) {
  for (std::uint32_t column = screen.Column(kTrace); column < target; ++column)
    screen.WriteCharacter(kTrace, ' ');
}

}  // namespace

void TraceCharacter(Screen& screen, std::uint8_t character, std::uint8_t previous) {
  if (character >= kFirstPrintable) {
    if (previous < kFirstPrintable) FillToColumn(screen, kTraceTextColumn);
    screen.WriteCharacter(kTrace, static_cast<char>(character));
    return;
  }

  if (character == kCarriageReturn && previous == kCarriageReturn) {
    screen.WriteText(kTrace, "\n--------");
  }
  // An LF right after a CR stays on the CR's line, so the pair shows as "<CR><LF>".
  if (!(character == kLineFeed && previous == kCarriageReturn)) {
    screen.WriteCharacter(kTrace, '\n');
  }
  switch (character) {
    case kEtx:
      screen.WriteText(kTrace, "\n\n>>>>>>>>");
      break;
    case kCarriageReturn:
      screen.WriteText(kTrace, "<CR>");
      break;
    case kLineFeed:
      screen.WriteText(kTrace, "<LF>");
      break;
    default: {
      char name[8];
      // Decimal with two digits, e.g. 7 gives "<07>". At most "<31>" plus its terminator, which
      // fits in 8.
      std::snprintf(name, sizeof name, "<%02d>", character);
      screen.WriteText(kTrace, name);
      break;
    }
  }
}

}  // namespace dialvane
