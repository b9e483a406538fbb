#include "tarnwick/records/dial_errors.h"

#include <algorithm>

namespace tarnwick {

void DialErrorList::RemoveFirst(int32_t id) {
  const auto it = std::find_if(entries_.begin(), entries_.end(),
                               [id](const DialErrorEntry& entry) { return entry.id == id; });
  if (it != entries_.end()) entries_.erase(it);
}

bool DialErrorList::Contains(int32_t id) const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [id](const DialErrorEntry& entry) { return entry.id == id; });
}

bool SkzDialErrorAlreadyReported(const DialErrorList& list, const DialErrorEntry& current) {
  for (const DialErrorEntry& entry : list.entries()) {
    if (entry.id != current.id) continue;
    if (entry.offset441_nonzero != current.offset441_nonzero) return false;
    if (entry.states[kSkzBit15State] == current.states[kSkzBit15State] &&
        entry.states[kSkzBit5State] == current.states[kSkzBit5State]) {
      return true;
    }
  }
  return false;
}

}  // namespace tarnwick
