#include "tarnwick/uplink/held_message_queue.h"

#include <algorithm>

namespace tarnwick {

void HeldMessageQueue::Enqueue(OutgoingMessage message) {
  staging_.push_back(std::move(message));
  // The sender moves staged messages on at its next turn; without one, at once.
  if (closing_) return;
  while (!staging_.empty()) {
    send_.push_back(std::move(staging_.front()));
    staging_.pop_front();
  }
}

void HeldMessageQueue::RequestPurge() {
  std::erase_if(send_, [](const OutgoingMessage& m) { return m.kind == kKeepAliveKind; });
}

void HeldMessageQueue::Terminate(std::function<void()> ended) {
  if (terminated_) return;
  terminated_ = true;
  post_(std::move(ended));
}

}  // namespace tarnwick
