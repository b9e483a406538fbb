/*
 * Pins down how HexByte reads a token and how HexToken writes one. One table covers the lenient
 * one- and two-character rule, a second fixes the written form, and a loop over all 256 values
 * ties the two together.
 */
#include "tarnwick/uplink/hex_byte.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace {

using tarnwick::HexByte;
using tarnwick::HexToken;

struct HexByteCase {
  std::string_view token;
  uint8_t value;
};

// In two-character tokens a character outside 0-9 and A-F counts as 0. So "5 " is 16 x 5 + 0 = 80,
// and "f1" is 0 + 1 = 1. Any length other than one or two gives 0.
TEST(HexByte, ReadsTokensByTheLenientRule) {
  using namespace std::string_view_literals;
  const HexByteCase cases[] = {
      // One character.
      {"0", 0},
      {"1", 1},
      {"9", 9},
      {"A", 10},
      {"F", 15},
      {"G", 0},
      {"a", 0},
      {"f", 0},
      {" ", 0},
      {"-", 0},
      {"\0"sv, 0},
      {"\xC0", 0},
      // Two characters: 16 x first + second, each by the one-character rule.
      {"10", 16},
      {"1F", 31},
      {"0A", 10},
      {"00", 0},
      {"FF", 255},
      {"A0", 160},
      {"1f", 16},
      {"f1", 1},
      {"ff", 0},
      {"G7", 7},
      {" 5", 5},
      {"5 ", 80},
      // Empty, and longer than two characters.
      {"", 0},
      {"100", 0},
      {"FFF", 0},
      {"001", 0},
      {"1F$", 0},
  };
  for (const HexByteCase& c : cases) {
    EXPECT_EQ(HexByte(c.token), c.value) << "token \"" << c.token << "\"";
  }
}

TEST(HexToken, WritesUpperCaseDigitsWithoutLeadingZero) {
  const struct {
    uint8_t value;
    std::string_view token;
  } cases[] = {{0, "0"},   {1, "1"},   {9, "9"},    {10, "A"},   {15, "F"},
               {16, "10"}, {31, "1F"}, {160, "A0"}, {171, "AB"}, {255, "FF"}};
  for (const auto& c : cases) {
    EXPECT_EQ(HexToken(c.value), c.token) << "value " << int{c.value};
  }
}

// Values below 16 must give one digit and the rest two, and HexByte must turn each token back into
// its value.
TEST(HexToken, EveryByteReadsBackAsItself) {
  for (int value = 0; value <= 255; ++value) {
    const std::string token = HexToken(static_cast<uint8_t>(value));
    EXPECT_EQ(token.size(), value < 16 ? 1u : 2u) << "value " << value;
    EXPECT_EQ(HexByte(token), value) << "token \"" << token << "\"";
  }
}

}  // namespace
