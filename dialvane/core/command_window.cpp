#include "dialvane/core/command_window.h"

#include <algorithm>

#include "monitorlink/frame.h"

namespace dialvane {

bool IsCommandBlock(std::span<const std::uint8_t> block) {
  if (block.empty()) return false;
  const auto text = block.first(block.size() - 1);
  if (std::any_of(text.begin(), text.end(), [](std::uint8_t b) { return b < 0x20; })) return false;
  return block.back() == 0;
}

std::uint32_t CommandWindowProcedure(const monitorlink::Message& message, CommandMailbox& mailbox) {
  if (message.code != monitorlink::kWmCopyData) return 0;
  if (!IsCommandBlock(message.data)) return 0;
  // The text stays valid: the sender waits for the answer, and so does its frame.
  return mailbox.Send(reinterpret_cast<const char*>(message.data.data()), message.wparam, 0);
}

}  // namespace dialvane
