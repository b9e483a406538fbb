/*
 * Records commands into a fixed slot array and walks them with one index that stops one empty slot
 * past either end.
 */
#include "dialvane/ui/command_history.h"

#include <algorithm>

namespace dialvane::ui {

bool CommandHistory::HasCommand(const std::string& text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) > 32; });
}

void CommandHistory::Record(const std::string& text) {
  if (!HasCommand(text)) return;
  index_ = kNewest;
  if (slots_[kNewest] == text) return;
  // Each command moves one slot older; what stood in slot 47 is dropped, so slots 1 and 48 stay
  // empty.
  for (std::size_t at = kOldest; at > kNewest; --at)
    slots_[at] = std::move(slots_[at - 1]);
  slots_[kNewest] = text;
}

std::optional<std::string> CommandHistory::Up() {
  return Step(true);
}

std::optional<std::string> CommandHistory::Down() {
  return Step(false);
}

std::optional<std::string> CommandHistory::Step(bool older) {
  // The index never leaves 1..48, so both neighbours are slots.
  const std::size_t next = older ? index_ + 1 : index_ - 1;
  if (slots_[next]) {
    index_ = next;
    return slots_[next];
  }
  // At an end, one step onto the empty slot shows an empty line; the next step returns nothing.
  if (slots_[index_]) {
    index_ = next;
    return std::string();
  }
  return std::nullopt;
}

}  // namespace dialvane::ui
