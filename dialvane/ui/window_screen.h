#pragma once
// WindowScreen: the screen the worker threads write to when the driver has windows.
// Console writes go through each console's inbox (ConsoleInbox), in order; the column
// and the controls' colours and texts are window messages sent through ProcessMessage,
// which return once the UI thread has handled them.

#include <map>
#include <string_view>

#include "dialvane/serial/screen.h"
#include "dialvane/ui/console_inbox.h"
#include "dialvane/ui/console_view.h"
#include "dialvane/ui/window.h"

namespace dialvane::ui {

class WindowScreen final : public Screen {
 public:
  // `mirror`, when given, takes every call too, after the windows have (the terminal
  // echo's copy of the consoles).
  WindowScreen(ConsoleView& high_level, ConsoleView& low_level, Screen* mirror = nullptr);

  // A control the port layer colours and labels (kLowLevelFrame, kLowLevelStatus).
  // Calls for a control no window has registered change nothing.
  void RegisterControl(int control, MessageWindow& window);

  void WriteCharacter(Console console, char character) override;
  std::uint32_t Column(Console console) override;
  void SetColumn(Console console, std::uint32_t column) override;
  void ClearToEndOfLine(Console console) override;
  void SetColours(int control, Colour text, Colour background) override;
  void SetText(int control, std::string_view text) override;

 private:
  ConsoleInbox& InboxOf(Console console);
  MessageWindow* ControlOf(int control) const;

  ConsoleInbox high_level_;
  ConsoleInbox low_level_;
  std::map<int, MessageWindow*> controls_;  // filled before the worker threads start
};

}  // namespace dialvane::ui
