#pragma once
// One "$"-separated token of the uplink text and the stored database password: a byte
// written as one or two upper-case hexadecimal digits. The reader is deliberately
// lenient, as the servers and the password tool expect: it never rejects a token, it
// reads anything it does not understand as 0.

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick {

// "1" to "9" give 1 to 9 and "A" to "F" give 10 to 15; every other character, "0" and
// lower-case letters included, counts as 0. Two characters give 16 x first + second by
// that rule. An empty token, or one longer than two characters, gives 0.
uint8_t HexByte(std::string_view token);

// The byte as one upper-case digit below 16 and as two from 16 on: 0 -> "0", 10 -> "A",
// 31 -> "1F". No separator is added.
std::string HexToken(uint8_t value);

}  // namespace tarnwick
