#include "tools/modem-sim/output_queue.h"

#include <algorithm>

namespace modemsim {

void OutputQueue::Append(bool data, std::string_view wire) {
  if (wire.empty()) return;
  // Joining keeps the writes few; a chunk partly written is not joined, so that a purge
  // only keeps what was already under way.
  const bool back_started = chunks_.size() == 1 && front_written_ > 0;
  if (!chunks_.empty() && chunks_.back().data == data && !back_started) {
    chunks_.back().bytes.append(wire);
  } else {
    chunks_.push_back(Chunk{data, std::string(wire)});
  }
}

std::string_view OutputQueue::Next() const {
  if (held_ || chunks_.empty()) return {};
  return std::string_view(chunks_.front().bytes).substr(front_written_);
}

void OutputQueue::Consume(size_t count) {
  while (count > 0 && !chunks_.empty()) {
    const size_t left = chunks_.front().bytes.size() - front_written_;
    const size_t taken = std::min(count, left);
    front_written_ += taken;
    count -= taken;
    if (front_written_ == chunks_.front().bytes.size()) {
      chunks_.pop_front();
      front_written_ = 0;
    }
  }
}

void OutputQueue::DropUnsentData() {
  auto first_unstarted = chunks_.begin();
  if (front_written_ > 0) ++first_unstarted;
  chunks_.erase(
      std::remove_if(first_unstarted, chunks_.end(), [](const Chunk& chunk) { return chunk.data; }),
      chunks_.end());
  // Protocol chunks that became neighbours stay separate; that costs a write, nothing more.
}

void OutputQueue::Clear() {
  chunks_.clear();
  front_written_ = 0;
  held_ = false;
}

}  // namespace modemsim
