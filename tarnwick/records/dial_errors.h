#pragma once
// The devices whose last state report carried a dial error. A dial error that is
// already on the list is not stored or sent again until the device has reported a
// state without one. The lists live for the whole run and are never saved.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tarnwick/records/state_flags.h"

namespace tarnwick {

// One device on a dial-error list. GRP entries carry the identifier alone.
struct DialErrorEntry {
  int32_t id = 0;
  SkzStates states{};
  bool offset441_nonzero = false;
};

class DialErrorList {
 public:
  // Room the lists start with; they grow beyond it when they must.
  static constexpr size_t kInitialCapacity = 10000;

  DialErrorList() { entries_.reserve(kInitialCapacity); }

  void Add(const DialErrorEntry& entry) { entries_.push_back(entry); }
  // Removes the first entry with this identifier, if any.
  void RemoveFirst(int32_t id);
  bool Contains(int32_t id) const;

  const std::vector<DialErrorEntry>& entries() const { return entries_; }
  size_t size() const { return entries_.size(); }

 private:
  std::vector<DialErrorEntry> entries_;
};

// Whether the SKZ dial error of `current` was already reported. The entries with the
// station's identifier are looked at in list order: one whose offset-441 value differs
// from the report's means a new situation at once; one whose bit-15 and bit-5 booleans
// equal the report's means already reported; any other is passed over.
bool SkzDialErrorAlreadyReported(const DialErrorList& list, const DialErrorEntry& current);

}  // namespace tarnwick
