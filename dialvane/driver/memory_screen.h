#pragma once
// MemoryScreen: the screen of headless mode, and the one tests read back. Its two
// consoles keep their text the way the console windows do: 100 rows of 400 bytes, row
// 0 the bottom line where writing happens, a line feed scrolls every row up by one and
// loses the oldest, other control bytes show nothing, and a byte at column 400 or
// beyond is dropped. Controls keep the last colours and text they were given.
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

#include "dialvane/serial/screen.h"

namespace dialvane {

class MemoryScreen final : public Screen {
 public:
  static constexpr std::size_t kRows = 100;
  static constexpr std::uint32_t kRowLength = 400;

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
  // Any column is taken as it is; from 400 on, bytes are dropped and clearing clears
  // nothing. Positions skipped over keep what they held.
  void SetColumn(Console console, std::uint32_t column) override;
  void ClearToEndOfLine(Console console) override;
  void SetColours(int control, Colour text, Colour background) override;
  void SetText(int control, std::string_view text) override;

  // The console's rows, oldest first, each without its trailing blanks. Blank rows
  // above the oldest written one are left out; the bottom row, where the next byte
  // goes, is always there, so a console never written to gives one empty line.
  std::vector<std::string> Lines(Console console) const;
  std::optional<Colours> ColoursOf(int control) const;
  std::optional<std::string> TextOf(int control) const;

 private:
  using Row = std::array<char, kRowLength>;

  // The rows are a ring, so that a line feed moves no text: `bottom` is the slot of
  // row 0, and row r is in slot (bottom + r) mod kRows.
  struct TextStore {
    TextStore();
    Row& RowAt(std::size_t row) { return rows[(bottom + row) % kRows]; }
    const Row& RowAt(std::size_t row) const { return rows[(bottom + row) % kRows]; }
    void LineFeed();

    std::array<Row, kRows> rows;
    std::size_t bottom = 0;
    std::uint32_t column = 0;
  };

  TextStore& StoreOf(Console console);
  const TextStore& StoreOf(Console console) const;

  void EchoLineLocked(Console console, bool ended);

  const Echo echo_;
  const LineEcho line_echo_;
  mutable std::mutex mutex_;
  // On the heap: 80 KB is a lot for a screen a test keeps on its stack.
  const std::unique_ptr<std::array<TextStore, 2>> consoles_;
  std::map<int, Colours> colours_;
  std::map<int, std::string> texts_;
};

}  // namespace dialvane
