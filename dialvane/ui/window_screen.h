#pragma once
// WindowScreen: the screen the worker threads write to when the driver has windows.
// Every call is one window message to a console or a control, sent through
// ProcessMessage, so it returns once the UI thread has stored and drawn what it
// carries.

#include <map>
#include <string_view>

#include "dialvane/serial/screen.h"
#include "dialvane/ui/console_view.h"
#include "dialvane/ui/window.h"

namespace dialvane::ui {

class WindowScreen final : public Screen {
 public:
  WindowScreen(ConsoleView& high_level, ConsoleView& low_level);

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
  ConsoleView& ConsoleOf(Console console);
  MessageWindow* ControlOf(int control) const;

  ConsoleView& high_level_;
  ConsoleView& low_level_;
  std::map<int, MessageWindow*> controls_;  // filled before the worker threads start
};

}  // namespace dialvane::ui
