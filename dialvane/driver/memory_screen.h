#pragma once
// MemoryScreen: the screen of headless mode, and the one tests read back. Its two
// consoles keep their text as the console windows do (ConsoleText). Controls keep the
// last colours and text they were given.
//
// One mutex keeps every call whole, so writers on several threads interleave byte by
// byte and lose nothing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dialvane/driver/console_text.h"
#include "dialvane/serial/screen.h"

namespace dialvane {

class MemoryScreen final : public Screen {
 public:
  static constexpr std::size_t kRows = ConsoleText::kRows;
  static constexpr std::uint32_t kRowLength = ConsoleText::kRowLength;

  // Receives every byte written to a console, stored or not, in the order the consoles
  // take them (headless mode echoes them to the original standard output). Runs under
  // the screen's lock: it must not call back into the screen.
  using Echo = std::function<void(Console console, char character)>;

  struct Colours {
    Colour text;
    Colour background;

    friend bool operator==(const Colours&, const Colours&) = default;
  };

  // Receives a console's bottom line as it stands after every change to it: `ended` is
  // true when a line feed has just completed it (the line is then the one that scrolled
  // up). Trailing blanks are left out. Runs under the screen's lock, like Echo.
  using LineEcho = std::function<void(Console console, std::string_view line, bool ended)>;

  explicit MemoryScreen(Echo echo = nullptr, LineEcho line_echo = nullptr);

  void WriteCharacter(Console console, char character) override;
  std::uint32_t Column(Console console) override;
  // Any column is taken as it is (see ConsoleText).
  void SetColumn(Console console, std::uint32_t column) override;
  void ClearToEndOfLine(Console console) override;
  void SetColours(int control, Colour text, Colour background) override;
  void SetText(int control, std::string_view text) override;

  // The console's rows, oldest first (see ConsoleText::Lines).
  std::vector<std::string> Lines(Console console) const;
  std::optional<Colours> ColoursOf(int control) const;
  std::optional<std::string> TextOf(int control) const;

 private:
  ConsoleText& ConsoleOf(Console console) { return consoles_[static_cast<std::size_t>(console)]; }
  const ConsoleText& ConsoleOf(Console console) const {
    return consoles_[static_cast<std::size_t>(console)];
  }

  void EchoLineLocked(Console console, bool ended);

  const Echo echo_;
  const LineEcho line_echo_;
  mutable std::mutex mutex_;
  std::array<ConsoleText, 2> consoles_;
  std::map<int, Colours> colours_;
  std::map<int, std::string> texts_;
};

}  // namespace dialvane
