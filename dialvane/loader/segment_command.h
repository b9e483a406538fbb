#pragma once
// The new-type protocol's pure parts: how the program below the station loader is cut
// into 512-byte segments, the one-transmission command that carries a segment, and the
// station's report on it.
//
// A segment command is 656 bytes: the 38-byte heading
//   "Load segment 0x05 ( 0xFA, 0xAF, 0x50 )"   (k, k ^ 0xFF, k ^ 0xAA, k ^ 0x55)
// the 512 bytes packed into 586 characters of 7 bits each (bit 7 set), and the sum line
//   "Segment CRC = 0x1234 ( 0xEDCB )\r"        (the 16-bit sum and its complement).
// The station answers with Ctrl-C, "Segment 0x", then either
//   "6 was written successfully, CRC = 0x1234."   or   "6 writing failure."
// numbered one more than the command.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace dialvane {

inline constexpr std::size_t kSegmentSize = 512;
inline constexpr std::size_t kSegmentHeadingSize = 38;
inline constexpr std::size_t kPackedSegmentSize = 586;  // 4096 bits in groups of 7
inline constexpr std::size_t kSegmentSumLineSize = 32;
inline constexpr std::size_t kSegmentCommandSize =
    kSegmentHeadingSize + kPackedSegmentSize + kSegmentSumLineSize;  // 656

// What precedes every segment report; the register that finds it holds 50 bytes.
inline constexpr std::string_view kSegmentReportStart = "\x03Segment 0x";
inline constexpr std::size_t kSegmentReplyRegisterLength = 50;
// The report text after kSegmentReportStart is read into this many bytes; one stays
// free, so 49 characters without a match end the reading.
inline constexpr std::size_t kSegmentReportTextSize = 50;

// Segments of a program from `first_address` (a multiple of 512, 0x1200 to 0xEE00):
// (0xF000 - first_address) / 512, from 1 to 111.
std::uint32_t NewTypeSegmentCount(std::uint32_t first_address);
// The first address of segment `k`: segment 0 lies just below the station loader,
// the last one begins at the program's first address.
std::uint32_t SegmentAddress(std::uint32_t k);

// The sum of the segment's bytes modulo 65536.
std::uint16_t SegmentSum(std::span<const std::uint8_t, kSegmentSize> segment);

// The bytes as one bit stream, each byte least significant bit first, cut into groups
// of 7 bits; each group becomes a character with the group in bits 0-6 (its first bit
// in bit 0) and bit 7 set. The last character holds the one bit left over.
void PackSevenBit(std::span<const std::uint8_t, kSegmentSize> segment,
                  std::span<std::uint8_t, kPackedSegmentSize> packed);

// Writes the command for segment `k` (0 to 110) into `command`; answers the segment sum.
std::uint16_t BuildSegmentCommand(std::uint32_t k,
                                  std::span<const std::uint8_t, kSegmentSize> segment,
                                  std::span<std::uint8_t, kSegmentCommandSize> command);

enum class SegmentReport {
  kIncomplete,    // no report yet: read on
  kWritten,       // number k + 1 and the segment's sum
  kFlashFailure,  // number k + 1: the station could not write the segment
};

// Scans the report text received after kSegmentReportStart for segment `k` with the
// two patterns the stations' reports are read with, in the C library's scanning
// sense: a blank matches any amount of white space, none included; %c takes one
// character; %lX a hexadecimal number after optional white space.
//   failure: "%lX%c writing%c failure %c"                              with k + 1, ' ', ' ', '.'
//   success: "%lX%c was%c written%c successfully , CRC = 0x%lX %c"      with k + 1, ' ', ' ', ' ',
//                                                                      the sum, '.'
// A report of success with another sum never matches.
SegmentReport ScanSegmentReport(std::string_view text, std::uint32_t k, std::uint16_t sum);

// "flash segment 0x%02lX is invalid" with k + 1.
std::string FlashFailureText(std::uint32_t k);

}  // namespace dialvane
