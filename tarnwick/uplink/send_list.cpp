/*
 * Implements TMessagesSendList1's two purges: each deletes matching entries one at a time under
 * the list's lock, stopping at its limit or when none match, and returns the count.
 */
#include "tarnwick/uplink/send_list.h"

#include <string_view>

namespace tarnwick {
namespace {

// "VOSKAR=" and the first token of kind 99, in upper-case hexadecimal.
constexpr std::string_view kKeepAlivePrefix = "VOSKAR=63";

template <typename Predicate>
size_t DeleteMatching(TMessagesSendList1& list, size_t limit, Predicate matches) {
  return list.Locked([&](TjClassList<TMessageClass>& entries) {
    size_t deleted = 0;
    // FindFirst restarts from the front after each deletion, since Delete shifts later entries
    // down; three keep-alives take three rounds, and the fourth finds none.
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

size_t TMessagesSendList1::PurgeKeepAlives() {
  return DeleteMatching(*this, kKeepAlivePurgeLimit, [](const TMessageClass& m) {
    return std::string_view(m.text).starts_with(kKeepAlivePrefix);
  });
}

size_t TMessagesSendList1::PurgeQueuedBefore(SenderClock::time_point oldest_kept) {
  return DeleteMatching(*this, kAgePurgeLimit, [oldest_kept](const TMessageClass& m) {
    return m.time_stamp < oldest_kept;
  });
}

}  // namespace tarnwick
