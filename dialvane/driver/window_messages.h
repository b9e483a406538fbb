#pragma once
// The window messages the driver's own windows exchange, beyond the data blocks of the
// monitor link.

#include <cstdint>

namespace dialvane {

inline constexpr std::uint32_t kWmSetText = 0x000C;  // lParam: a zero-terminated text
inline constexpr std::uint32_t kWmClose = 0x0010;
inline constexpr std::uint32_t kWmApp = 0x8000;

// Every window. wParam the text colour, lParam the background (COLORREF); either above
// 0xFFFFFF puts the window back to the system's colours.
inline constexpr std::uint32_t kUmSetColours = kWmApp + 0;
// The history writer has stopped: wParam 1 when closing the history file failed.
inline constexpr std::uint32_t kUmQuitLoop = kWmApp + 3;

// Consoles: the column of the bottom line, moving it, and blanking the line from it.
inline constexpr std::uint32_t kUmGetColumn = kWmApp + 4;
inline constexpr std::uint32_t kUmSetColumn = kWmApp + 5;
inline constexpr std::uint32_t kUmClearToEndOfLine = kWmApp + 6;

// The main window. A typed command has run: wParam the text, lParam the result (low
// word) and tag. A port selection has run: the same, the result not looked at.
inline constexpr std::uint32_t kUmCommandDone = kWmApp + 5;
inline constexpr std::uint32_t kUmPortSelected = kWmApp + 6;
// The main window, asked by the load window: 1 while a load command runs.
inline constexpr std::uint32_t kUmIsLoading = kWmApp + 7;

// The low-level console window: a command of its command line or buttons has run
// (wParam the text, lParam the result and tag); a menu command has run (not acted on).
inline constexpr std::uint32_t kUmLowLevelDone = kWmApp + 4;
inline constexpr std::uint32_t kUmLowLevelMenuDone = kWmApp + 5;

// The archive error window: shows it with wParam, the "(   reason file   )" line.
inline constexpr std::uint32_t kUmArchiveError = kWmApp + 4;

// The tag of commands typed on the command line.
inline constexpr std::uint16_t kCommandLineTag = 115;
// The tag of the load window's "Load to" commands.
inline constexpr std::uint16_t kLoadCommandTag = 112;

}  // namespace dialvane
