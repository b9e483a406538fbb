#pragma once
// The new-type protocol's packing of a 512-byte segment into 586 characters: the bytes
// as one bit stream, each least significant bit first, cut into groups of 7 bits;
// each group is a character with the group in bits 0-6 (its first bit in bit 0) and
// bit 7 set. The last character holds the one bit left and six zero bits.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace modemsim {

inline constexpr size_t kSegmentDataBytes = 512;
inline constexpr size_t kPackedSegmentChars = 586;

// The 512 bytes `packed` carries; none when it is not 586 characters with bit 7 set
// or the last one's six padding bits are not zero.
std::optional<std::array<uint8_t, kSegmentDataBytes>> UnpackSegment(std::string_view packed);

}  // namespace modemsim
