#pragma once
// LowLevelProcessor: carries out one item of the low-level console on the port
// thread. A text (an AT command the operator chose or typed) is written to the port
// within 3000 ms; a null text with an id is either the pause that only brings the
// port thread into its low-level mode (id 0) or a change of the computer's own serial
// settings (ids 121 to 148). The status indicator of the low-level console shows how
// the write went; the modem's answer arrives through the normal reader and its trace.

#include <cstdint>

#include "dialvane/serial/modem_port.h"
#include "dialvane/sync/ui_thread.h"

namespace dialvane {

// The status indicator's states: text, text colour, background.
struct StatusIndicatorState {
  const char* text;
  Colour text_colour;
  Colour background;
};
inline constexpr StatusIndicatorState kStatusWritten{"OK", 0x000000, 0xAAAAAA};
inline constexpr StatusIndicatorState kStatusWritePending{"wait", 0xFFFFFF, 0x000000};
inline constexpr StatusIndicatorState kStatusTimedOut{"TIME OUT", 0xFFFFFF, 0x0000FF};
inline constexpr StatusIndicatorState kStatusPortClosed{"PORT CLOSED", 0xFFFFFF, 0xFF00FF};

// How long a low-level write may take before it is dropped.
inline constexpr std::uint32_t kLowLevelWriteLimitMs = 3000;

// 1 when the bytes were written completely or the null item was handled; 0 when no
// port is open or the write timed out. `reply` and `source` belong to the queue's
// protocol and are not used here.
std::uint16_t LowLevelProcessor(ModemPort& port, const char* text, MessageWindow* reply,
                                std::uint8_t source, std::uint16_t id);

}  // namespace dialvane
