#pragma once
// The scanning patterns in which the command forms are written, with the meaning of
// the driver's command language (a strict subset of the C library's scanning):
//
//   " "       any run of white space (space, tab, LF, VT, FF, CR), none included
//   "%c"      exactly one character, white space included
//   "%Nlu"    an unsigned decimal number of 1 to N digits (N from 1 to 9)
//   "%NI64u"  the same as a 64-bit value (N from 1 to 19)
//   "%[^)]"   one or more characters up to the next ")" (which stays unread)
//   "%[^]"    one or more characters up to the end of the text
//   others    that character, literally and case-sensitively
//
// Unlike the C library, a number conversion takes digits only: no sign and no white
// space of its own before the digits. Where a pattern allows white space before a
// number it says so with a blank.

#include <array>
#include <cstdint>
#include <string_view>

namespace dialvane {

struct ScannedValue {
  char character = 0;     // "%c"
  uint64_t number = 0;    // "%Nlu", "%NI64u"
  std::string_view text;  // "%[^)]", "%[^]": a view into the scanned text
};

struct ScanResult {
  static constexpr int kMaxValues = 8;
  int made = 0;  // conversions that succeeded before the scan stopped
  std::array<ScannedValue, kMaxValues> values;
};

// Scans `text` with `pattern` until the pattern ends or a conversion or literal fails.
// A pattern outside the grammar above is a programming error and is fatal.
ScanResult ScanPattern(std::string_view pattern, std::string_view text);

}  // namespace dialvane
