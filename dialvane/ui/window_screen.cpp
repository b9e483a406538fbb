#include "dialvane/ui/window_screen.h"

#include <string>

#include "dialvane/driver/window_messages.h"
#include "dialvane/sync/process_message.h"

namespace dialvane::ui {

WindowScreen::WindowScreen(ConsoleView& high_level, ConsoleView& low_level)
    : high_level_(high_level), low_level_(low_level) {}

void WindowScreen::RegisterControl(int control, MessageWindow& window) {
  controls_[control] = &window;
}

ConsoleView& WindowScreen::ConsoleOf(Console console) {
  return console == Console::kHighLevel ? high_level_ : low_level_;
}

MessageWindow* WindowScreen::ControlOf(int control) const {
  const auto found = controls_.find(control);
  return found == controls_.end() ? nullptr : found->second;
}

void WindowScreen::WriteCharacter(Console console, char character) {
  dialvane::WriteCharacter(ConsoleOf(console), character);
}

std::uint32_t WindowScreen::Column(Console console) {
  return static_cast<std::uint32_t>(ProcessMessage(ConsoleOf(console), kUmGetColumn, 0, 0));
}

void WindowScreen::SetColumn(Console console, std::uint32_t column) {
  ProcessMessage(ConsoleOf(console), kUmSetColumn, column, 0);
}

void WindowScreen::ClearToEndOfLine(Console console) {
  ProcessMessage(ConsoleOf(console), kUmClearToEndOfLine, 0, 0);
}

void WindowScreen::SetColours(int control, Colour text, Colour background) {
  if (MessageWindow* window = ControlOf(control))
    ProcessMessage(*window, kUmSetColours, text, static_cast<std::intptr_t>(background));
}

void WindowScreen::SetText(int control, std::string_view text) {
  MessageWindow* window = ControlOf(control);
  if (window == nullptr) return;
  const std::string terminated(text);
  ProcessMessage(*window, kWmSetText, 0, reinterpret_cast<std::intptr_t>(terminated.c_str()));
}

}  // namespace dialvane::ui
