#include "dialvane/driver/memory_screen.h"

#include <algorithm>
#include <utility>

namespace dialvane {
namespace {

constexpr char kBlank = ' ';
constexpr char kLineFeed = '\n';

std::string WithoutTrailingBlanks(const std::array<char, MemoryScreen::kRowLength>& row) {
  const auto end = std::find_if(row.rbegin(), row.rend(), [](char c) { return c != kBlank; });
  return std::string(row.begin(), end.base());
}

}  // namespace

MemoryScreen::TextStore::TextStore() {
  for (Row& row : rows)
    row.fill(kBlank);
}

void MemoryScreen::TextStore::LineFeed() {
  bottom = (bottom + kRows - 1) % kRows;  // the oldest row's slot becomes row 0
  RowAt(0).fill(kBlank);
  column = 0;
}

MemoryScreen::MemoryScreen(Echo echo, LineEcho line_echo)
    : echo_(std::move(echo)),
      line_echo_(std::move(line_echo)),
      consoles_(std::make_unique<std::array<TextStore, 2>>()) {}

void MemoryScreen::EchoLineLocked(Console console, bool ended) {
  if (!line_echo_) return;
  TextStore& store = StoreOf(console);
  line_echo_(console, WithoutTrailingBlanks(store.RowAt(ended ? 1 : 0)), ended);
}

MemoryScreen::TextStore& MemoryScreen::StoreOf(Console console) {
  return consoles_->at(static_cast<std::size_t>(console));
}

const MemoryScreen::TextStore& MemoryScreen::StoreOf(Console console) const {
  return consoles_->at(static_cast<std::size_t>(console));
}

void MemoryScreen::WriteCharacter(Console console, char character) {
  std::lock_guard lock(mutex_);
  TextStore& store = StoreOf(console);
  const auto code = static_cast<unsigned char>(character);
  if (code == kLineFeed) {
    store.LineFeed();
    EchoLineLocked(console, true);
  } else if (code >= 0x20 && store.column < kRowLength) {
    store.RowAt(0)[store.column] = character;
    ++store.column;
    EchoLineLocked(console, false);
  }
  if (echo_) echo_(console, character);
}

std::uint32_t MemoryScreen::Column(Console console) {
  std::lock_guard lock(mutex_);
  return StoreOf(console).column;
}

void MemoryScreen::SetColumn(Console console, std::uint32_t column) {
  std::lock_guard lock(mutex_);
  StoreOf(console).column = column;
}

void MemoryScreen::ClearToEndOfLine(Console console) {
  std::lock_guard lock(mutex_);
  TextStore& store = StoreOf(console);
  if (store.column >= kRowLength) return;
  Row& bottom = store.RowAt(0);
  std::fill(bottom.begin() + store.column, bottom.end(), kBlank);
  EchoLineLocked(console, false);
}

void MemoryScreen::SetColours(int control, Colour text, Colour background) {
  std::lock_guard lock(mutex_);
  colours_[control] = {text, background};
}

void MemoryScreen::SetText(int control, std::string_view text) {
  std::lock_guard lock(mutex_);
  texts_[control] = std::string(text);
}

std::vector<std::string> MemoryScreen::Lines(Console console) const {
  std::lock_guard lock(mutex_);
  const TextStore& store = StoreOf(console);
  std::vector<std::string> lines;
  for (std::size_t row = kRows; row-- > 0;) {
    std::string line = WithoutTrailingBlanks(store.RowAt(row));
    if (lines.empty() && line.empty() && row != 0) continue;
    lines.push_back(std::move(line));
  }
  return lines;
}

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
