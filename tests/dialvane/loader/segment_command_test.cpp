// The pure parts of both loading protocols: where the classic blocks and the new-type
// segments lie, the 656-byte segment command with its 7-bit packing and sum line,
// and the scanning of the station's report on a segment.
#include "dialvane/loader/segment_command.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "dialvane/loader/classic_protocol.h"

namespace dialvane {
namespace {

using Segment = std::array<std::uint8_t, kSegmentSize>;
using Command = std::array<std::uint8_t, kSegmentCommandSize>;

std::string Text(const std::uint8_t* bytes, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(bytes), size);
}

// The station's side of the packing, bit by bit: every character gives its bits 0-6,
// in order, to a stream that is read back into bytes least significant bit first.
Segment Unpacked(const std::uint8_t* packed) {
  Segment segment{};
  std::size_t bit = 0;
  for (std::size_t c = 0; c < kPackedSegmentSize; ++c) {
    EXPECT_EQ(packed[c] & 0x80, 0x80) << "character " << c;
    for (unsigned b = 0; b < 7 && bit < kSegmentSize * 8; ++b, ++bit) {
      if ((packed[c] >> b) & 1) segment[bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
    }
  }
  return segment;
}

TEST(ClassicBlocks, TheCountByteAndTheBlocksRunFromTheTopDown) {
  EXPECT_EQ(ClassicBlockCount(0x1200), 0xEE);
  EXPECT_EQ(ClassicBlockCount(0xEE00), 18);
  EXPECT_EQ(ClassicBlockAddress(1), 0xFF00u);  // the station loader's own top first
  EXPECT_EQ(ClassicBlockAddress(2), 0xFE00u);
  EXPECT_EQ(ClassicBlockAddress(0xEE), 0x1200u);  // the last block begins at the first address
  EXPECT_EQ(ClassicBlockAddress(18), 0xEE00u);
}

TEST(NewTypeSegments, SegmentsRunDownwardsFromJustBelowTheLoader) {
  EXPECT_EQ(NewTypeSegmentCount(0x1200), 111u);
  EXPECT_EQ(NewTypeSegmentCount(0xEE00), 1u);
  EXPECT_EQ(SegmentAddress(0), 0xEE00u);
  EXPECT_EQ(SegmentAddress(110), 0x1200u);
}

TEST(SegmentCommand, SegmentFiveOfErasedBytes) {
  Segment segment;
  segment.fill(0xFF);
  Command command;
  command.fill(0);

  EXPECT_EQ(BuildSegmentCommand(5, segment, command), 0xFE00);  // 512 x 0xFF modulo 65536

  EXPECT_EQ(Text(command.data(), 38), "Load segment 0x05 ( 0xFA, 0xAF, 0x50 )");
  EXPECT_EQ(Text(command.data() + 38, 585), std::string(585, '\xFF'));
  EXPECT_EQ(command[38 + 585], 0x81);
  EXPECT_EQ(Text(command.data() + 624, 32), "Segment CRC = 0xFE00 ( 0x01FF )\r");
}

TEST(SegmentCommand, HeadingAndSumLineInUpperCaseHexadecimal) {
  Segment segment{};
  segment[0] = 0xAB;
  segment[511] = 0x0C;
  Command command;
  EXPECT_EQ(BuildSegmentCommand(0x6E, segment, command), 0x00B7);
  EXPECT_EQ(Text(command.data(), 38), "Load segment 0x6E ( 0x91, 0xC4, 0x3B )");
  EXPECT_EQ(Text(command.data() + 624, 32), "Segment CRC = 0x00B7 ( 0xFF48 )\r");
}

TEST(SegmentCommand, PackingKeepsEveryBitInItsPlace) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::size_t, std::uint8_t>> bytes;       // the rest are 0
    std::vector<std::pair<std::size_t, std::uint8_t>> characters;  // the rest are 0x80
  };
  const std::vector<Case> cases{
      {"the first bit", {{0, 0x01}}, {{0, 0x81}}},
      {"bit 7 of the first byte is the first bit of the second character",
       {{0, 0x80}},
       {{1, 0x81}}},
      {"bit 6 still fills the first character", {{0, 0x7F}}, {{0, 0xFF}}},
      {"the second byte begins at bit 1 of the second character", {{1, 0x01}}, {{1, 0x82}}},
      {"the last bit alone in the last character", {{511, 0x80}}, {{585, 0x81}}},
      {"bit 6 of the last byte closes character 584", {{511, 0x40}}, {{584, 0xC0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Segment segment{};
    for (const auto& [at, value] : c.bytes)
      segment[at] = value;
    std::array<std::uint8_t, kPackedSegmentSize> expected;
    expected.fill(0x80);
    for (const auto& [at, value] : c.characters)
      expected[at] = value;
    std::array<std::uint8_t, kPackedSegmentSize> packed;
    PackSevenBit(segment, packed);
    EXPECT_EQ(packed, expected);
  }

  // A pattern of every byte value comes back whole.
  Segment pattern;
  for (std::size_t i = 0; i < pattern.size(); ++i)
    pattern[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
  Command command;
  BuildSegmentCommand(1, pattern, command);
  EXPECT_EQ(Unpacked(command.data() + 38), pattern);
}

TEST(SegmentReport, ScannedAsTheStationsWriteIt) {
  // Segment 5 is acknowledged with number 6 and the segment's sum 0x1234.
  struct Case {
    std::string text;
    SegmentReport expected;
  };
  const std::vector<Case> cases{
      {"06 was written successfully, CRC = 0x1234.", SegmentReport::kWritten},
      {"6 was written successfully , CRC = 0x1234 .", SegmentReport::kWritten},
      {"  06 was   written \t successfully,CRC=0x1234\r\n.", SegmentReport::kWritten},
      {"06 was written successfully, CRC = 0x001234.", SegmentReport::kWritten},
      {"06 was written successfully, CRC = 0x1234.garbage after it", SegmentReport::kWritten},
      {"06 was written successfully, CRC = 0x1234", SegmentReport::kIncomplete},
      {"06 was written successfully, CRC = 0x123", SegmentReport::kIncomplete},
      {"06 was written successfully, CRC = 0x1235.", SegmentReport::kIncomplete},
      {"05 was written successfully, CRC = 0x1234.", SegmentReport::kIncomplete},
      // Each of the three %c must be a blank, and the last one a full stop.
      {"06\twas written successfully, CRC = 0x1234.", SegmentReport::kIncomplete},
      {"06 was\twritten successfully, CRC = 0x1234.", SegmentReport::kIncomplete},
      {"06was written successfully, CRC = 0x1234.", SegmentReport::kIncomplete},
      {"06 was written successfully, CRC = 0x1234!", SegmentReport::kIncomplete},
      {"06 writing failure.", SegmentReport::kFlashFailure},
      {"6 writing  failure .", SegmentReport::kFlashFailure},
      {"06 writing failure", SegmentReport::kIncomplete},
      {"05 writing failure.", SegmentReport::kIncomplete},
      {"06 writing failure!", SegmentReport::kIncomplete},
      {"", SegmentReport::kIncomplete},
      {"0", SegmentReport::kIncomplete},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScanSegmentReport(c.text, 5, 0x1234), c.expected) << '"' << c.text << '"';
  }
  // Lower-case digits are hexadecimal too.
  EXPECT_EQ(ScanSegmentReport("6f was written successfully, CRC = 0xfe00.", 0x6E, 0xFE00),
            SegmentReport::kWritten);
}

TEST(SegmentReport, NumbersReadAsTheCLibraryReadsThem) {
  // A sign is part of the number, and "0x" a prefix only before a digit; a number beyond
  // unsigned long reads as its largest value, whatever its sign (as strtoul() reads it),
  // so a report on segment 0 (number 1) is not made of one.
  struct Case {
    std::string text;
    SegmentReport expected;
  };
  const std::vector<Case> cases{
      {"+1 writing failure.", SegmentReport::kFlashFailure},
      {"0x1 writing failure.", SegmentReport::kFlashFailure},
      {"-FFFFFFFFFFFFFFFF writing failure.", SegmentReport::kFlashFailure},  // 0 - ULONG_MAX
      {"-FFFFFFFFFFFFFFFFF writing failure.", SegmentReport::kIncomplete},
      {"-10000000000000001 writing failure.", SegmentReport::kIncomplete},
      {"-FFFFFFFFFFFFFFFFF was written successfully, CRC=0x0.", SegmentReport::kIncomplete},
      {"0x writing failure.", SegmentReport::kIncomplete},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScanSegmentReport(c.text, 0, 0), c.expected) << '"' << c.text << '"';
  }
}

TEST(SegmentReport, AFlashFailureIsNamedWithTheReportsNumber) {
  EXPECT_EQ(FlashFailureText(5), "flash segment 0x06 is invalid");
  EXPECT_EQ(FlashFailureText(0x6E), "flash segment 0x6F is invalid");
}

}  // namespace
}  // namespace dialvane
