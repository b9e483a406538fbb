#pragma once
// CommandHistory: the commands a command line remembers, walked with Up and Down.
//
// Slots 2 to 47 hold the 46 latest commands, the newest in slot 2; the slots around
// them stay empty, so the walk's index (1 to 48) always has a neighbour to look at.
// Index 1 is the line being typed, past the newest command.
//  - Taking a command with a byte above the blank records it (a repeat of the newest
//    is not recorded twice) and sets the index to 2; a blank text is not recorded.
//  - Up: shows the next older command when there is one; after the oldest, one empty
//    line; then nothing.
//  - Down: the same towards the newer commands, ending on one empty line.
//  - Any other key but End, and taking the focus, start again from index 1.

#include <array>
#include <cstddef>
#include <optional>
#include <string>

namespace dialvane::ui {

class CommandHistory {
 public:
  static constexpr std::size_t kSlots = 50;
  static constexpr std::size_t kNewest = 2;
  static constexpr std::size_t kOldest = 47;

  // True when `text` (Windows-1251) has a byte above the blank.
  static bool HasCommand(const std::string& text);

  void Record(const std::string& text);
  // The text to show after the key, "" for an empty line; nothing when the key does
  // nothing.
  std::optional<std::string> Up();
  std::optional<std::string> Down();
  void Restart() { index_ = 1; }

  std::size_t index() const { return index_; }
  const std::optional<std::string>& slot(std::size_t at) const { return slots_.at(at); }

 private:
  std::optional<std::string> Step(bool older);

  std::array<std::optional<std::string>, kSlots> slots_;
  std::size_t index_ = 1;
};

}  // namespace dialvane::ui
