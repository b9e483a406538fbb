#pragma once
// ConsoleText: what a console shows, the last 100 lines of 400 bytes (Windows-1251).
// Row 0 is the bottom line, where writing happens; a line feed scrolls every row up by
// one and loses the oldest; other control bytes show nothing; a byte at column 400 or
// beyond is dropped, without a wrap. Rows are always 400 bytes, blank-filled.
//
// Both faces of a console keep their text here: the in-memory screen of headless mode
// and the console window. A console has one owner at a time; the class has no lock.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dialvane {

class ConsoleText {
 public:
  static constexpr std::size_t kRows = 100;
  static constexpr std::uint32_t kRowLength = 400;
  using Row = std::array<char, kRowLength>;

  // What an appended byte did.
  enum class Change { kNone, kStored, kLineFeed };

  ConsoleText();

  Change Append(char character);
  std::uint32_t column() const { return column_; }
  // Any column is taken as it is; from 400 on, bytes are dropped and clearing clears
  // nothing. Positions skipped over keep what they held.
  void set_column(std::uint32_t column) { column_ = column; }
  // Blanks row 0 from the column to its end; false when the column is past the row.
  bool ClearToEndOfLine();

  // Row 0 is the bottom line, row 99 the oldest.
  const Row& RowAt(std::size_t row) const { return rows_->at((bottom_ + row) % kRows); }

  // The rows, oldest first, each without its trailing blanks. Blank rows above the
  // oldest written one are left out; the bottom row is always there, so a console
  // never written to gives one empty line.
  std::vector<std::string> Lines() const;

 private:
  Row& MutableRow(std::size_t row) { return rows_->at((bottom_ + row) % kRows); }

  // A ring, so that a line feed moves no text: `bottom_` is the slot of row 0. On the
  // heap: 40 KB is a lot for an object a test keeps on its stack.
  std::unique_ptr<std::array<Row, kRows>> rows_;
  std::size_t bottom_ = 0;
  std::uint32_t column_ = 0;
};

// A row without its trailing blanks.
std::string WithoutTrailingBlanks(const ConsoleText::Row& row);

}  // namespace dialvane
