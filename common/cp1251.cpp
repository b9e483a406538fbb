#include "common/cp1251.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace common {
namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;
constexpr char kDefaultCharacter = '?';

// 0x80-0xBF, the irregular part of the code page. 0x98 is undefined in it.
constexpr std::array<char16_t, 64> kIrregularUpperHalf = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 0x88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 0x98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // 0xA0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // 0xA8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // 0xB0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // 0xB8
};

// 0xC0-0xFF are А..я, U+0410-U+044F in order.
constexpr char32_t CodePointOf(uint8_t byte) {
  if (byte < 0x80) return byte;
  if (byte >= 0xC0) return 0x0410 + (byte - 0xC0);
  return kIrregularUpperHalf[byte - 0x80];
}

struct Utf8Form {
  uint8_t size;
  char bytes[3];
};

constexpr std::array<Utf8Form, 256> MakeUtf8Forms() {
  std::array<Utf8Form, 256> forms{};
  for (int byte = 0; byte < 256; ++byte) {
    const char32_t cp = CodePointOf(static_cast<uint8_t>(byte));
    Utf8Form& form = forms[byte];
    if (cp < 0x80) {
      form = {1, {static_cast<char>(cp), 0, 0}};
    } else if (cp < 0x800) {
      form = {2, {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F)), 0}};
    } else {
      form = {3,
              {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
               static_cast<char>(0x80 | (cp & 0x3F))}};
    }
  }
  return forms;
}

constexpr std::array<Utf8Form, 256> kUtf8Forms = MakeUtf8Forms();

// Code point -> byte for the upper half; 0 where the code page has no byte. The
// highest code point of the code page is U+2122 TRADE MARK SIGN.
constexpr char32_t kReverseLimit = 0x2123;

constexpr std::array<uint8_t, kReverseLimit> MakeReverseTable() {
  std::array<uint8_t, kReverseLimit> table{};
  for (int byte = 0x80; byte < 256; ++byte) {
    const char32_t cp = CodePointOf(static_cast<uint8_t>(byte));
    // An index past the table here would stop the compilation, which is the point.
    if (cp != kReplacementCharacter) table[cp] = static_cast<uint8_t>(byte);
  }
  return table;
}

constexpr std::array<uint8_t, kReverseLimit> kByteOfCodePoint = MakeReverseTable();

// How many bytes a start byte announces; 0 for bytes that cannot start a character.
// 0xC0, 0xC1 and 0xF5-0xF7 are kept as starts so that their overlong or out-of-range
// sequences are taken whole and become a single '?'.
constexpr std::array<uint8_t, 256> MakeSequenceLengths() {
  std::array<uint8_t, 256> lengths{};
  for (int byte = 0; byte < 256; ++byte) {
    if (byte < 0x80) {
      lengths[byte] = 1;
    } else if (byte < 0xC0) {
      lengths[byte] = 0;
    } else if (byte < 0xE0) {
      lengths[byte] = 2;
    } else if (byte < 0xF0) {
      lengths[byte] = 3;
    } else if (byte < 0xF8) {
      lengths[byte] = 4;
    }
  }
  return lengths;
}

constexpr std::array<uint8_t, 256> kSequenceLengths = MakeSequenceLengths();
constexpr std::array<uint8_t, 5> kStartByteMasks = {0, 0x7F, 0x1F, 0x0F, 0x07};
constexpr std::array<char32_t, 5> kShortestForm = {0, 0, 0x80, 0x800, 0x10000};

constexpr bool IsContinuation(uint8_t byte) {
  return (byte & 0xC0) == 0x80;
}

char ByteOf(char32_t cp) {
  if (cp < kReverseLimit && kByteOfCodePoint[cp] != 0) {
    return static_cast<char>(kByteOfCodePoint[cp]);
  }
  return kDefaultCharacter;
}

}  // namespace

std::string Cp1251ToUtf8(std::string_view cp1251) {
  // Every byte becomes at most three, so the forms can be copied whole without checks.
  std::string utf8(cp1251.size() * 3, '\0');
  char* out = utf8.data();
  for (char c : cp1251) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte < 0x80) {
      *out++ = c;
      continue;
    }
    const Utf8Form& form = kUtf8Forms[byte];
    out[0] = form.bytes[0];
    out[1] = form.bytes[1];
    out[2] = form.bytes[2];
    out += form.size;
  }
  utf8.resize(static_cast<size_t>(out - utf8.data()));
  return utf8;
}

std::string Utf8ToCp1251(std::string_view utf8) {
  // Every sequence, good or bad, becomes exactly one byte, so the input size bounds
  // the output.
  std::string cp1251(utf8.size(), '\0');
  char* out = cp1251.data();
  const auto* in = reinterpret_cast<const uint8_t*>(utf8.data());
  size_t remaining = utf8.size();
  while (remaining > 0) {
    const uint8_t start = *in;
    if (start < 0x80) {
      *out++ = static_cast<char>(start);
      ++in;
      --remaining;
      continue;
    }
    const size_t length = kSequenceLengths[start];
    if (length == 0) {
      *out++ = kDefaultCharacter;
      ++in;
      --remaining;
      continue;
    }
    char32_t cp = start & kStartByteMasks[length];
    size_t taken = 1;
    while (taken < length && taken < remaining && IsContinuation(in[taken])) {
      cp = (cp << 6) | (in[taken] & 0x3F);
      ++taken;
    }
    const bool complete = taken == length;
    const bool valid = complete && cp >= kShortestForm[length] && cp <= 0x10FFFF &&
                       !(cp >= 0xD800 && cp <= 0xDFFF);
    *out++ = valid ? ByteOf(cp) : kDefaultCharacter;
    in += taken;
    remaining -= taken;
  }
  cp1251.resize(static_cast<size_t>(out - cp1251.data()));
  return cp1251;
}

}  // namespace common
