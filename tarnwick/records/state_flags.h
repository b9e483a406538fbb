#pragma once
// The state flag words of SKZ stations and GRP controllers, decoded into the booleans
// the devices' state is described by. Of them the agent uses only the dial error: a
// report carries one when bit 5 or bit 15 of the word is set.

#include <array>
#include <cstddef>
#include <cstdint>

namespace tarnwick {

using SkzStates = std::array<bool, 12>;
using GrpStates = std::array<bool, 8>;

// The booleans that hold bits 15 and 5 of the word.
inline constexpr size_t kSkzBit15State = 6;
inline constexpr size_t kSkzBit5State = 7;
inline constexpr size_t kGrpBit5State = 1;
inline constexpr size_t kGrpBit15State = 7;

// Boolean i is bit 14, 10, 4, 11, 7, 6, 15, 5, 8, 9, 2, 3 for i = 0 to 11.
SkzStates DecodeSkzStateFlags(uint16_t word);

// Boolean i is bit 4, 5, 6, 7, 10, 11, 14, 15 for i = 0 to 7.
GrpStates DecodeGrpStateFlags(uint16_t word);

bool HasDialError(const SkzStates& states);
bool HasDialError(const GrpStates& states);

}  // namespace tarnwick
