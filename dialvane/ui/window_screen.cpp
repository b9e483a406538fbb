/*
 * Routes the worker threads' screen calls. Console writes and column calls go to the inbox of the
 * named console. Colour and text changes go to the window registered for the control, through
 * ProcessMessage.
 */
#include "dialvane/ui/window_screen.h"

#include <string>

#include "dialvane/driver/window_messages.h"
#include "dialvane/sync/process_message.h"

namespace dialvane::ui {

WindowScreen::WindowScreen(ConsoleView& high_level, ConsoleView& low_level, Screen* mirror)
    : high_level_(high_level, Console::kHighLevel, mirror),
      low_level_(low_level, Console::kLowLevel, mirror) {}

void WindowScreen::RegisterControl(int control, MessageWindow& window) {
  controls_[control] = &window;
}

ConsoleInbox& WindowScreen::InboxOf(Console console) {
  // Any console other than kHighLevel goes to the low-level inbox.
  return console == Console::kHighLevel ? high_level_ : low_level_;
}

MessageWindow* WindowScreen::ControlOf(int control) const {
  const auto found = controls_.find(control);
  return found == controls_.end() ? nullptr : found->second;
}

void WindowScreen::WriteCharacter(Console console, char character) {
  InboxOf(console).Write(character);
}

std::uint32_t WindowScreen::Column(Console console) {
  return InboxOf(console).Column();
}

void WindowScreen::SetColumn(Console console, std::uint32_t column) {
  InboxOf(console).SetColumn(column);
}

void WindowScreen::ClearToEndOfLine(Console console) {
  InboxOf(console).ClearToEndOfLine();
}

void WindowScreen::SetColours(int control, Colour text, Colour background) {
  if (MessageWindow* window = ControlOf(control))
    ProcessMessage(*window, kUmSetColours, text, static_cast<std::intptr_t>(background));
}

void WindowScreen::SetText(int control, std::string_view text) {
  MessageWindow* window = ControlOf(control);
  if (window == nullptr) return;
  // The view is copied into a std::string to get a terminating null. The copy outlives the message
  // because ProcessMessage returns only once the UI thread has handled it.
  const std::string terminated(text);
  ProcessMessage(*window, kWmSetText, 0, reinterpret_cast<std::intptr_t>(terminated.c_str()));
}

}  // namespace dialvane::ui
