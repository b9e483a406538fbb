#include "tarnwick/records/state_flags.h"

namespace tarnwick {
namespace {

constexpr std::array<int, 12> kSkzBits = {14, 10, 4, 11, 7, 6, 15, 5, 8, 9, 2, 3};
constexpr std::array<int, 8> kGrpBits = {4, 5, 6, 7, 10, 11, 14, 15};

template <size_t N>
std::array<bool, N> Decode(uint16_t word, const std::array<int, N>& bits) {
  std::array<bool, N> states{};
  for (size_t i = 0; i < N; ++i)
    states[i] = (word >> bits[i] & 1) != 0;
  return states;
}

}  // namespace

SkzStates DecodeSkzStateFlags(uint16_t word) {
  return Decode(word, kSkzBits);
}

GrpStates DecodeGrpStateFlags(uint16_t word) {
  return Decode(word, kGrpBits);
}

bool HasDialError(const SkzStates& states) {
  return states[kSkzBit5State] || states[kSkzBit15State];
}

bool HasDialError(const GrpStates& states) {
  return states[kGrpBit5State] || states[kGrpBit15State];
}

}  // namespace tarnwick
