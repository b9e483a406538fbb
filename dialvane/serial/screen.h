#pragma once
// Screen: the only way the driver's worker threads reach the operator's windows.
// The Qt front end implements it with blocking calls into its UI thread, headless
// mode with in-memory consoles (MemoryScreen), and tests with a recorder. Calls come
// from several worker threads; an implementation keeps each call whole, so the bytes
// one thread writes stay in order and bytes of two threads interleave byte by byte.
// A fatal box is shown through common::Fatal, not here.

#include <cstdint>
#include <string_view>

namespace dialvane {

enum class Console : std::uint8_t {
  kHighLevel,  // the main window's report lines
  kLowLevel,   // the trace of the modem traffic and the port layer's notices
};

// Controls of the low-level console window that the port layer colours and labels.
inline constexpr int kLowLevelFrame = 1015;
inline constexpr int kLowLevelStatus = 1037;

// Colours are COLORREF values: 0x00BBGGRR.
using Colour = std::uint32_t;

class Screen {
 public:
  virtual ~Screen() = default;

  // Appends one byte to a console: a line feed starts a new line, other control
  // bytes show nothing.
  virtual void WriteCharacter(Console console, char character) = 0;
  // The column where the next byte of the bottom line goes, and moving it there.
  virtual std::uint32_t Column(Console console) = 0;
  virtual void SetColumn(Console console, std::uint32_t column) = 0;
  // Blanks the bottom line from the column to its end.
  virtual void ClearToEndOfLine(Console console) = 0;
  virtual void SetColours(int control, Colour text, Colour background) = 0;
  virtual void SetText(int control, std::string_view text) = 0;

  // One WriteCharacter per byte, in order.
  void WriteText(Console console, std::string_view text) {
    for (const char character : text)
      WriteCharacter(console, character);
  }
};

}  // namespace dialvane
