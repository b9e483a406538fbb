#pragma once
// ProcessMessage: how a worker thread talks to a window. The call runs the window's
// procedure on the window's own UI thread and blocks the caller, which handles
// nothing else meanwhile, until the procedure has answered. A UI thread sending to
// its own window calls the procedure directly.
//
// The answer must come within 100 minutes (scaled by DIALVANE_TIME_SCALE); a UI thread
// that takes longer is taken as hung and the program stops with "Time Out occur when
// ProcessMessage()". A message the UI thread refuses or drops stops it with
// "ProcessMessage() failure ( Not Time Out )".

#include <cstdint>

#include "dialvane/sync/ui_thread.h"

namespace dialvane {

// The message that appends one byte to a console: the byte is wParam, lParam is 0.
inline constexpr std::uint32_t kWmChar = 0x0102;

inline constexpr std::uint32_t kProcessMessageTimeoutMs = 6000000;

std::intptr_t ProcessMessage(MessageWindow& window, std::uint32_t message, std::uintptr_t wParam,
                             std::intptr_t lParam);

// Sends one kWmChar carrying `character`.
void WriteCharacter(MessageWindow& window, char character);
// Sends one kWmChar per byte of the zero-terminated `text`, in order.
void WriteText(MessageWindow& window, const char* text);

}  // namespace dialvane
