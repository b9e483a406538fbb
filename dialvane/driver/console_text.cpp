#include "dialvane/driver/console_text.h"

#include <algorithm>

namespace dialvane {
namespace {

constexpr char kBlank = ' ';
constexpr char kLineFeed = '\n';

}  // namespace

std::string WithoutTrailingBlanks(const ConsoleText::Row& row) {
  const auto end = std::find_if(row.rbegin(), row.rend(), [](char c) { return c != kBlank; });
  return std::string(row.begin(), end.base());
}

ConsoleText::ConsoleText() : rows_(std::make_unique<std::array<Row, kRows>>()) {
  for (Row& row : *rows_)
    row.fill(kBlank);
}

ConsoleText::Change ConsoleText::Append(char character) {
  const auto code = static_cast<unsigned char>(character);
  if (code == kLineFeed) {
    bottom_ = (bottom_ + kRows - 1) % kRows;  // the oldest row's slot becomes row 0
    MutableRow(0).fill(kBlank);
    column_ = 0;
    return Change::kLineFeed;
  }
  if (code < 0x20 || column_ >= kRowLength) return Change::kNone;
  MutableRow(0)[column_] = character;
  ++column_;
  return Change::kStored;
}

bool ConsoleText::ClearToEndOfLine() {
  if (column_ >= kRowLength) return false;
  Row& bottom = MutableRow(0);
  std::fill(bottom.begin() + column_, bottom.end(), kBlank);
  return true;
}

std::vector<std::string> ConsoleText::Lines() const {
  std::vector<std::string> lines;
  for (std::size_t row = kRows; row-- > 0;) {
    std::string line = WithoutTrailingBlanks(RowAt(row));
    if (lines.empty() && line.empty() && row != 0) continue;
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace dialvane
