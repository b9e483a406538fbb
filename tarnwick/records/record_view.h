#pragma once
// What every record view shares: the bytes it stands over must be exactly the layout's
// size, so that a short or overlong block is refused where it is wrapped rather than
// misread further on.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tarnwick {

// The ORG field of every device record: the agent's name, at most this many characters.
inline constexpr size_t kOrgCapacity = 32;

// Throws std::invalid_argument naming `what`, the size wanted and the size given,
// unless `actual` equals `expected`.
void CheckRecordSize(size_t actual, size_t expected, std::string_view what);

template <typename Byte>
std::span<Byte> RequireRecordSize(std::span<Byte> bytes, size_t size, std::string_view what) {
  CheckRecordSize(bytes.size(), size, what);
  return bytes;
}

}  // namespace tarnwick
