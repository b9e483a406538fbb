#include "tools/modem-sim/seven_bit_packing.h"

namespace modemsim {

std::optional<std::array<uint8_t, kSegmentDataBytes>> UnpackSegment(std::string_view packed) {
  if (packed.size() != kPackedSegmentChars) return std::nullopt;
  std::array<uint8_t, kSegmentDataBytes> bytes{};
  size_t bit = 0;  // of the stream
  for (const char c : packed) {
    const auto character = static_cast<uint8_t>(c);
    if ((character & 0x80) == 0) return std::nullopt;
    for (int i = 0; i < 7; ++i, ++bit) {
      const bool set = (character >> i & 1) != 0;
      if (bit >= kSegmentDataBytes * 8) {
        if (set) return std::nullopt;  // padding
        continue;
      }
      if (set) bytes[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
    }
  }
  return bytes;
}

}  // namespace modemsim
