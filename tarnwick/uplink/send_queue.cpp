/*
 * Implements SendQueue's two purges through one helper that deletes the first matching entry again
 * and again under the list's own lock, until the limit or no match, returning how many went.
 */
#include "tarnwick/uplink/send_queue.h"

#include <string_view>

namespace tarnwick {
namespace {

// "VOSKAR=" and the first token of kind 99, in upper-case hexadecimal.
constexpr std::string_view kKeepAlivePrefix = "VOSKAR=63";

template <typename Predicate>
size_t DeleteMatching(SendQueue& list, size_t limit, Predicate matches) {
  // Holding the lock over the whole loop keeps another thread from changing the list between a
  // search and its deletion.
  return list.Locked([&](OwningList<QueuedMessage>& entries) {
    size_t deleted = 0;
    // With kAgePurgeLimit at 301 and 500 old messages, 301 go and 199 wait for the next purge.
    while (deleted < limit) {
      const std::optional<size_t> index = entries.FindFirst(matches);
      if (!index) break;
      entries.Delete(*index);
      ++deleted;
    }
    return deleted;
  });
}

}  // namespace

size_t SendQueue::PurgeKeepAlives() {
  return DeleteMatching(*this, kKeepAlivePurgeLimit, [](const QueuedMessage& m) {
    return std::string_view(m.text).starts_with(kKeepAlivePrefix);
  });
}

size_t SendQueue::PurgeQueuedBefore(SenderClock::time_point oldest_kept) {
  return DeleteMatching(*this, kAgePurgeLimit, [oldest_kept](const QueuedMessage& m) {
    return m.time_stamp < oldest_kept;
  });
}

}  // namespace tarnwick
