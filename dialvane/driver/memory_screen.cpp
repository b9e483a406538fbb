/*
 * Keeps the headless screen in memory: two ConsoleText buffers and per-control colours and texts,
 * all behind one mutex. A console write first changes the buffer, then passes the affected line to
 * the line echo, then passes the byte to the byte echo, all under the lock, so echoes see writes
 * in console order.
 */
#include "dialvane/driver/memory_screen.h"

#include <utility>

namespace dialvane {

MemoryScreen::MemoryScreen(Echo echo, LineEcho line_echo)
    : echo_(std::move(echo)), line_echo_(std::move(line_echo)) {}

void MemoryScreen::EchoLineLocked(Console console, bool ended) {
  if (!line_echo_) return;
  // After a line feed, a new row has already opened, so the completed line is row 1 rather than
  // the fresh row 0.
  line_echo_(console, WithoutTrailingBlanks(ConsoleOf(console).RowAt(ended ? 1 : 0)), ended);
}

void MemoryScreen::WriteCharacter(Console console, char character) {
  std::lock_guard lock(mutex_);
  switch (ConsoleOf(console).Append(character)) {
    case ConsoleText::Change::kLineFeed:
      EchoLineLocked(console, true);
      break;
    case ConsoleText::Change::kStored:
      EchoLineLocked(console, false);
      break;
    // Nothing stored means no line echo, but the byte echo below still gets the byte.
    case ConsoleText::Change::kNone:
      break;
  }
  if (echo_) echo_(console, character);
}

std::uint32_t MemoryScreen::Column(Console console) {
  std::lock_guard lock(mutex_);
  return ConsoleOf(console).column();
}

void MemoryScreen::SetColumn(Console console, std::uint32_t column) {
  std::lock_guard lock(mutex_);
  ConsoleOf(console).set_column(column);
}

void MemoryScreen::ClearToEndOfLine(Console console) {
  std::lock_guard lock(mutex_);
  // The line is echoed only when the clear actually changed the row.
  if (ConsoleOf(console).ClearToEndOfLine()) EchoLineLocked(console, false);
}

void MemoryScreen::SetColours(int control, Colour text, Colour background) {
  std::lock_guard lock(mutex_);
  // Each call replaces the previous colours for that control.
  colours_[control] = {text, background};
}

void MemoryScreen::SetText(int control, std::string_view text) {
  std::lock_guard lock(mutex_);
  texts_[control] = std::string(text);
}

std::vector<std::string> MemoryScreen::Lines(Console console) const {
  std::lock_guard lock(mutex_);
  return ConsoleOf(console).Lines();
}

// Nothing is returned for a control that was never given colours, so that case is distinct from
// any set value.
std::optional<MemoryScreen::Colours> MemoryScreen::ColoursOf(int control) const {
  std::lock_guard lock(mutex_);
  const auto found = colours_.find(control);
  if (found == colours_.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> MemoryScreen::TextOf(int control) const {
  std::lock_guard lock(mutex_);
  const auto found = texts_.find(control);
  if (found == texts_.end()) return std::nullopt;
  return found->second;
}

}  // namespace dialvane
