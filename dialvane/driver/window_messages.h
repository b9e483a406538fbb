#pragma once
// The window messages the driver's own windows exchange, beyond the data blocks of the
// monitor link.

#include <cstdint>

namespace dialvane {

inline constexpr std::uint32_t kWmClose = 0x0010;
inline constexpr std::uint32_t kWmApp = 0x8000;
// The history writer has stopped: wParam 1 when closing the history file failed.
inline constexpr std::uint32_t kUmQuitLoop = kWmApp + 3;
// A typed command has run: wParam the text, lParam the result (low word) and tag.
inline constexpr std::uint32_t kUmCommandDone = kWmApp + 5;

// The tag of commands typed on the command line.
inline constexpr std::uint16_t kCommandLineTag = 115;

}  // namespace dialvane
