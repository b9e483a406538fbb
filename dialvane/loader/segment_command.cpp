#include "dialvane/loader/segment_command.h"

#include <array>
#include <climits>
#include <cstdio>
#include <cstring>

#include "common/fatal.h"
#include "dialvane/loader/station_loaders.h"

namespace dialvane {
namespace {

constexpr std::size_t kReportFields = 6;

struct ScannedField {
  unsigned long number = 0;  // %lX
  char character = 0;        // %c
};

bool IsWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A hexadecimal number as the C library reads one for %lX: white space, an optional
// sign, an optional "0x", then at least one digit. A minus sign negates the value; a
// value too large for unsigned long is ULONG_MAX, minus sign or not (as strtoul gives
// it), so no such number names a segment.
bool ScanHex(std::string_view text, std::size_t& at, unsigned long& value) {
  while (at < text.size() && IsWhiteSpace(text[at]))
    ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  // "0x" counts as a prefix only when a digit follows; otherwise the 0 is the number.
  if (at + 2 < text.size() && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X') &&
      HexDigit(text[at + 2]) >= 0) {
    at += 2;
  }
  if (at >= text.size() || HexDigit(text[at]) < 0) return false;
  unsigned long number = 0;
  bool overflow = false;
  for (; at < text.size() && HexDigit(text[at]) >= 0; ++at) {
    if (number > (ULONG_MAX >> 4)) overflow = true;
    number = (number << 4) | static_cast<unsigned long>(HexDigit(text[at]));
  }
  value = overflow ? ULONG_MAX : negative ? 0UL - number : number;
  return true;
}

// Scans `text` with `pattern` (blanks, "%c", "%lX" and literal characters) as the C
// library's scanning does; answers how many fields were filled before the pattern
// ended or the text stopped matching.
std::size_t ScanReportPattern(std::string_view pattern, std::string_view text,
                              std::array<ScannedField, kReportFields>& fields) {
  std::size_t filled = 0;
  std::size_t at = 0;
  for (std::size_t p = 0; p < pattern.size(); ++p) {
    const char directive = pattern[p];
    if (IsWhiteSpace(directive)) {
      while (at < text.size() && IsWhiteSpace(text[at]))
        ++at;
    } else if (directive == '%') {
      if (filled >= fields.size()) common::Fatal("ScanSegmentReport() failure #1");
      if (pattern.substr(p, 2) == "%c") {
        if (at >= text.size()) return filled;
        fields[filled++].character = text[at++];
        p += 1;
      } else if (pattern.substr(p, 3) == "%lX") {
        if (!ScanHex(text, at, fields[filled].number)) return filled;
        ++filled;
        p += 2;
      } else {
        common::Fatal("ScanSegmentReport() failure #2");
      }
    } else {
      if (at >= text.size() || text[at] != directive) return filled;
      ++at;
    }
  }
  return filled;
}

// Copies a formatted text that must fill `place` exactly.
void Put(std::span<std::uint8_t> place, const char* text, int length) {
  if (length < 0 || static_cast<std::size_t>(length) != place.size()) {
    common::Fatal("BuildSegmentCommand() failure #1");
  }
  std::memcpy(place.data(), text, place.size());
}

}  // namespace

std::uint32_t NewTypeSegmentCount(std::uint32_t first_address) {
  return (kStationLoaderAddress - first_address) / kSegmentSize;
}

std::uint32_t SegmentAddress(std::uint32_t k) {
  return kStationLoaderAddress - (k + 1) * static_cast<std::uint32_t>(kSegmentSize);
}

std::uint16_t SegmentSum(std::span<const std::uint8_t, kSegmentSize> segment) {
  std::uint32_t sum = 0;
  for (const std::uint8_t byte : segment)
    sum += byte;
  return static_cast<std::uint16_t>(sum);
}

void PackSevenBit(std::span<const std::uint8_t, kSegmentSize> segment,
                  std::span<std::uint8_t, kPackedSegmentSize> packed) {
  std::size_t out = 0;
  unsigned group = 0;
  unsigned bits = 0;
  for (const std::uint8_t byte : segment) {
    for (unsigned bit = 0; bit < 8; ++bit) {
      group |= ((byte >> bit) & 1u) << bits;
      if (++bits == 7) {
        packed[out++] = static_cast<std::uint8_t>(0x80 | group);
        group = 0;
        bits = 0;
      }
    }
  }
  packed[out] = static_cast<std::uint8_t>(0x80 | group);
}

std::uint16_t BuildSegmentCommand(std::uint32_t k,
                                  std::span<const std::uint8_t, kSegmentSize> segment,
                                  std::span<std::uint8_t, kSegmentCommandSize> command) {
  const unsigned long number = k & 0xFF;
  char text[64];
  int length =
      std::snprintf(text, sizeof text, "Load segment 0x%02lX ( 0x%02lX, 0x%02lX, 0x%02lX )", number,
                    number ^ 0xFF, number ^ 0xAA, number ^ 0x55);
  Put(command.first<kSegmentHeadingSize>(), text, length);
  PackSevenBit(segment, command.subspan<kSegmentHeadingSize, kPackedSegmentSize>());
  const std::uint16_t sum = SegmentSum(segment);
  length = std::snprintf(text, sizeof text, "Segment CRC = 0x%04lX ( 0x%04lX )\r",
                         static_cast<unsigned long>(sum), static_cast<unsigned long>(sum ^ 0xFFFF));
  Put(command.last<kSegmentSumLineSize>(), text, length);
  return sum;
}

SegmentReport ScanSegmentReport(std::string_view text, std::uint32_t k, std::uint16_t sum) {
  const unsigned long number = k + 1ul;
  std::array<ScannedField, kReportFields> f{};
  if (ScanReportPattern("%lX%c writing%c failure %c", text, f) == 4 && f[0].number == number &&
      f[1].character == ' ' && f[2].character == ' ' && f[3].character == '.') {
    return SegmentReport::kFlashFailure;
  }
  f = {};
  if (ScanReportPattern("%lX%c was%c written%c successfully , CRC = 0x%lX %c", text, f) == 6 &&
      f[0].number == number && f[1].character == ' ' && f[2].character == ' ' &&
      f[3].character == ' ' && f[4].number == sum && f[5].character == '.') {
    return SegmentReport::kWritten;
  }
  return SegmentReport::kIncomplete;
}

std::string FlashFailureText(std::uint32_t k) {
  char text[48];
  std::snprintf(text, sizeof text, "flash segment 0x%02lX is invalid", k + 1ul);
  return text;
}

}  // namespace dialvane
