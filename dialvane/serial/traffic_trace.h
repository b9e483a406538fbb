#pragma once
// The trace of the modem traffic on the low-level console. Printable bytes run on in
// a line, indented to column 10 after a control byte; every control byte gets a line
// of its own and shows as a name: "<CR>", "<LF>", "<07>", and an ETX, which opens
// every command of the low-level console, as a blank line and ">>>>>>>>". A CR LF pair
// stays on one line, and a second CR in a row is marked by a row of hyphens first:
//
//   received A T CR CR LF O K CR LF    shows
//             AT
//   <CR>
//   --------
//   <CR><LF>  OK
//   <CR><LF>

#include <cstdint>

#include "dialvane/serial/screen.h"

namespace dialvane {

// The column where received text starts after a control byte.
inline constexpr std::uint32_t kTraceTextColumn = 10;

// Traces `character`, received right after `previous`.
void TraceCharacter(Screen& screen, std::uint8_t character, std::uint8_t previous);

}  // namespace dialvane
