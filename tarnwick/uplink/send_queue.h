#pragma once
// The sender's queues: encoded messages for their servers, in the order they were made,
// with the two purges that keep an unreachable server's backlog bounded.

#include <chrono>
#include <cstddef>
#include <string>

#include "tarnwick/uplink/owning_lists.h"
#include "tarnwick/uplink/row_mark.h"

namespace tarnwick {

using SenderClock = std::chrono::system_clock;

// One queued message.
struct QueuedMessage {
  std::string text;     // "VOSKAR=" and the encoded message
  std::string address;  // the server's address
  // When it was queued; the clock's epoch (0) for a message put straight into the send
  // queue.
  SenderClock::time_point time_stamp{};
  RowMark mark;  // what its acceptance marks as sent
};

// How many entries one purge removes at most.
inline constexpr size_t kKeepAlivePurgeLimit = 1001;
inline constexpr size_t kAgePurgeLimit = 301;

class SendQueue : public LockedOwningList<QueuedMessage> {
 public:
  // Removes keep-alives (texts that begin with "VOSKAR=63", the kind 99 token) from
  // the front on, at most kKeepAlivePurgeLimit of them. Returns how many went.
  size_t PurgeKeepAlives();
  // Removes messages queued before `oldest_kept` from the front on, at most
  // kAgePurgeLimit of them. Returns how many went.
  size_t PurgeQueuedBefore(SenderClock::time_point oldest_kept);
};

}  // namespace tarnwick
