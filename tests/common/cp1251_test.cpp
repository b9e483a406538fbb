/*
 * Tests the conversions between Windows-1251 bytes and UTF-8 in both directions. The upper half is
 * checked byte by byte against a table of expected code points; the converter's output is decoded
 * by a small separate decoder, not by the converter's own inverse. The lower half must pass
 * through unchanged. Text cases cover words, a full round trip and zero bytes. The UTF-8 to
 * Windows-1251 direction must turn each character without a byte, and each malformed sequence,
 * into one '?'.
 */
#include "common/cp1251.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The upper half of Windows-1251 as Python's 'cp1251' codec decodes it, generated
// once with
//   python3 -c "for i in range(0x80, 0x100): print(hex(ord(bytes([i]).decode('cp1251'))))"
// 0x98 is undefined there (the codec raises); it is written as U+FFFD, the character
// we give it.
constexpr char32_t kPythonUpperHalf[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 0x88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 0x98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // 0xA0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // 0xA8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // 0xB0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // 0xB8
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,  // 0xC0
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,  // 0xC8
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,  // 0xD0
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,  // 0xD8
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,  // 0xE0
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,  // 0xE8
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,  // 0xF0
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,  // 0xF8
};

// Decodes exactly one well-formed UTF-8 character, or returns 0 when `utf8` is
// anything else, so the test checks the converter's output rather than trusting it.
char32_t DecodeSingleCharacter(std::string_view utf8) {
  // The cast to uint8_t keeps bytes above 0x7F from turning negative where char is signed, which
  // would spoil the masks below.
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(utf8[i]); };
  // Two-byte form 110xxxxx 10xxxxxx gives five bits from the lead byte and six from the
  // continuation. For example, 0xD0 0x90 gives (0x10 << 6) | 0x10 = 0x410.
  if (utf8.size() == 2 && (byte(0) & 0xE0) == 0xC0 && (byte(1) & 0xC0) == 0x80) {
    return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
  }
  // Three-byte form 1110xxxx with two continuation bytes gives four, six and six bits. Every table
  // entry is below U+10000, so no four-byte form is needed.
  if (utf8.size() == 3 && (byte(0) & 0xF0) == 0xE0 && (byte(1) & 0xC0) == 0x80 &&
      (byte(2) & 0xC0) == 0x80) {
    return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
  }
  // Any other length or bit pattern gives 0, which is no table entry, so the comparison fails.
  return 0;
}

// One byte as a one-character string; values 0x80 to 0xFF keep their bit pattern through the cast
// to char.
std::string Byte(int value) {
  return std::string(1, static_cast<char>(value));
}

// Since C++20 u8 literals are char8_t, so their bytes are copied into a std::string to compare
// with the converter's output.
std::string FromU8(std::u8string_view text) {
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

TEST(Cp1251Table, UpperHalfDecodesAsPythonCodec) {
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    const std::string utf8 = common::Cp1251ToUtf8(Byte(byte));
    EXPECT_EQ(DecodeSingleCharacter(utf8), kPythonUpperHalf[byte - 0x80])
        << "byte 0x" << std::hex << byte;
  }
}

TEST(Cp1251Table, UpperHalfRoundTripsExceptUndefinedByte) {
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    const std::string back = common::Utf8ToCp1251(common::Cp1251ToUtf8(Byte(byte)));
    // 0x98 decodes to U+FFFD, which has no byte of its own, so the way back gives the default
    // character '?'.
    EXPECT_EQ(back, byte == 0x98 ? "?" : Byte(byte)) << "byte 0x" << std::hex << byte;
  }
}

TEST(Cp1251Table, LowerHalfIsItselfBothWaysIncludingZero) {
  std::string all;
  for (int byte = 0x00; byte < 0x80; ++byte)
    all += Byte(byte);
  // Bytes below 0x80 mean the same in both encodings, so all of them, starting with a zero byte,
  // must come back unchanged. The text is built by appending, so that zero byte is part of it.
  EXPECT_EQ(common::Cp1251ToUtf8(all), all);
  EXPECT_EQ(common::Utf8ToCp1251(all), all);
}

TEST(Cp1251Text, RussianWordsBecomeTheirCodePageBytes) {
  EXPECT_EQ(common::Utf8ToCp1251(FromU8(u8"СКЗ")), "\xD1\xCA\xC7");
  EXPECT_EQ(common::Utf8ToCp1251(FromU8(u8"КИТП")), "\xCA\xC8\xD2\xCF");
  EXPECT_EQ(common::Utf8ToCp1251(FromU8(u8"Ёё №5")),
            "\xA8\xB8 \xB9"
            "5");
  EXPECT_EQ(common::Cp1251ToUtf8("\xE1\xE8\xEF"), FromU8(u8"бип"));
}

TEST(Cp1251Text, RussianSentenceRoundTrips) {
  // Every letter of the alphabet, both cases, with punctuation from the upper half.
  const std::string utf8 = FromU8(
      u8"Съешь же ещё этих мягких французских булок, да выпей чаю — «СЪЕШЬ ЖЕ ЕЩЁ ЭТИХ "
      u8"МЯГКИХ ФРАНЦУЗСКИХ БУЛОК, ДА ВЫПЕЙ ЧАЮ» № 12…");
  const std::string cp1251 = common::Utf8ToCp1251(utf8);
  // Every character of this sentence has a byte, so a '?' would show that one was lost.
  EXPECT_EQ(cp1251.find('?'), std::string::npos);
  EXPECT_EQ(common::Cp1251ToUtf8(cp1251), utf8);
}

TEST(Cp1251Text, EmptyTextStaysEmpty) {
  EXPECT_EQ(common::Utf8ToCp1251(""), "");
  EXPECT_EQ(common::Cp1251ToUtf8(""), "");
}

struct ConversionCase {
  const char* name;
  std::string utf8;
  std::string cp1251;
};

void ExpectAllConvert(const std::vector<ConversionCase>& cases) {
  for (const ConversionCase& c : cases) {
    EXPECT_EQ(common::Utf8ToCp1251(c.utf8), c.cp1251) << c.name;
  }
}

// Only characters without a Windows-1251 byte become '?'. The last three cases are characters
// above U+007F that do have one.
TEST(Utf8ToCp1251, CharactersWithoutByteBecomeDefaultCharacter) {
  ExpectAllConvert({
      {"Latin e acute", FromU8(u8"caf\u00e9"), "caf?"},
      {"German u umlaut between letters", FromU8(u8"a\u00fcb"), "a?b"},
      {"CJK ideograph", FromU8(u8"\u4e2d"), "?"},
      {"emoji, four bytes", FromU8(u8"\U0001F600!"), "?!"},
      {"replacement character", FromU8(u8"\ufffd"), "?"},
      {"highest code point", "\xF4\x8F\xBF\xBF", "?"},
      {"euro sign has a byte", FromU8(u8"5\u20ac"), "5\x88"},
      {"no-break space has a byte", FromU8(u8"\u00a0"), "\xA0"},
      {"Ukrainian letter has a byte", FromU8(u8"\u0491"), "\xB4"},
  });
}

// A truncated or invalid sequence gives one '?', and the next byte is read afresh. A start byte
// that cuts a sequence therefore still begins its own character: E2 82 D0 90 gives '?' and then
// the byte for D0 90.
TEST(Utf8ToCp1251, EachMalformedSequenceBecomesOneDefaultCharacter) {
  ExpectAllConvert({
      {"stray continuation byte",
       "a\x80"
       "b",
       "a?b"},
      {"two stray continuation bytes", "\xBF\xBF", "??"},
      {"byte never used in UTF-8",
       "\xFF"
       "a",
       "?a"},
      {"old five-byte start",
       "\xF8"
       "a",
       "?a"},
      {"overlong zero", "\xC0\x80", "?"},
      {"overlong two-byte form",
       "\xC1\xBF"
       "a",
       "?a"},
      {"overlong three-byte slash", "\xE0\x80\xAF", "?"},
      {"overlong four-byte slash", "\xF0\x80\x80\xAF", "?"},
      {"overlong Cyrillic A", "\xE0\x90\x90", "?"},
      {"first surrogate", "\xED\xA0\x80", "?"},
      {"last surrogate", "\xED\xBF\xBF", "?"},
      {"just above U+10FFFF", "\xF4\x90\x80\x80", "?"},
      {"start byte beyond the range", "\xF7\xBF\xBF\xBF", "?"},
      {"truncated at the end", "\xD0", "?"},
      {"truncated three-byte at the end", "ok\xE2\x82", "ok?"},
      {"truncated four-byte at the end", "\xF0\x9F\x98", "?"},
      {"truncated by an ASCII byte",
       "\xD0"
       "A",
       "?A"},
      {"truncated by a start byte", "\xE2\x82\xD0\x90", "?\xC0"},
      {"continuation after a cut sequence stays its own",
       "\xE2"
       "A\x82",
       "?A?"},
      {"good letter then stray byte", "\xD0\x90\x80", "\xC0?"},
  });
}

TEST(Utf8ToCp1251, StopsAtTheEndOfTheView) {
  // The byte after the view would complete the sequence if it were read.
  const std::string buffer = "\xD0\x90";
  // The view holds only the lead byte 0xD0. The 0x90 after it in the buffer must not be read, so
  // the result is one '?'.
  EXPECT_EQ(common::Utf8ToCp1251(std::string_view(buffer.data(), 1)), "?");
}

TEST(Cp1251Text, ZeroBytesInsideTextAreKept) {
  // The length is given as 3 because the literal would otherwise end at its zero byte.
  const std::string cp1251("\xC0\0\xFF", 3);
  const std::string utf8 = common::Cp1251ToUtf8(cp1251);
  EXPECT_EQ(utf8, FromU8(u8"А") + std::string(1, '\0') + FromU8(u8"я"));
  // The zero byte survives the way back as well.
  EXPECT_EQ(common::Utf8ToCp1251(utf8), cp1251);
}

}  // namespace
