#include "tools/modem-sim/garble.h"

#include <cstdint>

namespace modemsim {
namespace {

uint32_t Mix(uint32_t h, uint32_t v) {
  h ^= v + 0x9E3779B9u + (h << 6) + (h >> 2);
  return h;
}

uint32_t FormatKey(const LineFormat& f) {
  uint32_t h = f.baud;
  h = Mix(h, static_cast<uint32_t>(f.data_bits));
  h = Mix(h, static_cast<uint32_t>(f.parity));
  h = Mix(h, static_cast<uint32_t>(f.stop_bits));
  return h;
}

}  // namespace

std::string Garble(std::string_view bytes, const LineFormat& sender, const LineFormat& receiver,
                   Direction direction) {
  std::string out(bytes);
  if (sender == receiver) {
    if (receiver.data_bits < 8) {
      const uint8_t mask = static_cast<uint8_t>((1u << receiver.data_bits) - 1);
      for (char& c : out)
        c = static_cast<char>(static_cast<uint8_t>(c) & mask);
    }
    return out;
  }
  const uint32_t key =
      Mix(Mix(FormatKey(sender), FormatKey(receiver)), direction == Direction::kToModem ? 1u : 2u);
  for (char& c : out) {
    const uint32_t b = static_cast<uint8_t>(c);
    c = static_cast<char>(((b * 167u + key) & 0x7Fu) | 0x80u);
  }
  return out;
}

}  // namespace modemsim
