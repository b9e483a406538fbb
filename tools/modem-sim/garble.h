#pragma once
// What a byte becomes on a serial line whose two ends disagree on rate or byte
// format. A real mismatch turns text into noise; this one does so deterministically:
// every byte becomes a byte with the top bit set, chosen by the two formats and the
// direction, so that no command and no reply survives a mismatch, while the same
// mismatch always gives the same noise.

#include <string>
#include <string_view>

#include "tools/modem-sim/line.h"

namespace modemsim {

enum class Direction { kToModem, kToComputer };

// `bytes` as sent with `sender` and read with `receiver`. Matching formats pass the
// bytes unchanged, except that seven data bits drop the top bit.
std::string Garble(std::string_view bytes, const LineFormat& sender, const LineFormat& receiver,
                   Direction direction);

}  // namespace modemsim
