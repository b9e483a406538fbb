#include "tools/modem-sim/sms_charset.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tools/modem-sim/sms_parameters.h"

namespace modemsim {
namespace {

std::string Byte(int value) {
  return std::string(1, static_cast<char>(value));
}

TEST(GsmAlphabet, EveryCodeComesBackFromItsCharacter) {
  for (int code = 0; code < 128; ++code) {
    if (code == 0x1B) continue;  // the escape has no character
    const std::string text = GsmCodesToUtf8(Byte(code));
    EXPECT_EQ(Utf8ToGsmCodes(text), Byte(code)) << "code " << code << " text " << text;
  }
}

TEST(GsmAlphabet, PlacesCharactersWhereTheAlphabetHasThem) {
  struct Case {
    std::string text;
    std::string codes;
  };
  const Case cases[] = {
      {"@", Byte(0x00)},
      {"$", Byte(0x02)},
      {"_", Byte(0x11)},
      {"\u00A3", Byte(0x01)},        // £
      {"\u00A4", Byte(0x24)},        // ¤
      {"\u00A1", Byte(0x40)},        // ¡
      {"\u00E0", Byte(0x7F)},        // à
      {"\u03A0\u03A8", "\x16\x17"},  // Π Ψ
      {"\n\r", "\x0A\x0D"},
      {"\u20AC", "\x1B\x65"},  // €
      {"{}[]~\\|^", "\x1B\x28\x1B\x29\x1B\x3C\x1B\x3E\x1B\x3D\x1B\x2F\x1B\x40\x1B\x14"},
      {"\f", "\x1B\x0A"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8ToGsmCodes(c.text), c.codes) << c.text;
    EXPECT_EQ(GsmCodesToUtf8(c.codes), c.text) << c.text;
  }
}

TEST(GsmAlphabet, RefusesCharactersOutsideIt) {
  for (const char* text :
       {"`", "\u041F", "\u00E7", "\t", "\xC3", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80"}) {
    EXPECT_FALSE(Utf8ToGsmCodes(text).has_value()) << text;
  }
  EXPECT_FALSE(Utf8ToGsmCodes(std::string("a\0b", 3)).has_value());
}

TEST(GsmAlphabet, ShowsStrayEscapesAsReceivingPhonesDo) {
  EXPECT_EQ(GsmCodesToUtf8("\x1B"
                           "A"),
            "A");
  EXPECT_EQ(GsmCodesToUtf8("a\x1B"), "a ");
  EXPECT_EQ(GsmCodesToUtf8("\x1B\x1B"), " ");
  EXPECT_EQ(GsmCodesToUtf8("\x80"), "\uFFFD");
}

TEST(Cp437, EveryByteComesBackFromItsCharacter) {
  for (int byte = 0; byte < 256; ++byte) {
    EXPECT_EQ(Utf8ToCp437(Cp437ToUtf8(Byte(byte))), Byte(byte)) << byte;
  }
}

TEST(Cp437, KnownPlaces) {
  EXPECT_EQ(Cp437ToUtf8("\x82\x9C\xE1\xB0\xFF"), "\u00E9\u00A3\u00DF\u2591\u00A0");
  EXPECT_EQ(Utf8ToCp437("\u00E9\u041F\u20AC\xFFz"), "\x82???z");
}

TEST(Hex, RoundTrip) {
  EXPECT_EQ(ToHex(std::string("\x00\x1A\xFF"
                              "A",
                              4)),
            "001AFF41");
  EXPECT_EQ(FromHex("001aFf41"), std::string("\x00\x1A\xFF"
                                             "A",
                                             4));
  EXPECT_EQ(FromHex(""), "");
  EXPECT_FALSE(FromHex("0").has_value());
  EXPECT_FALSE(FromHex("0G").has_value());
  EXPECT_FALSE(FromHex(" 0").has_value());
}

TEST(TypedText, DecodesByCharacterSet) {
  EXPECT_EQ(DecodeTypedText("00021140", SmsCharset::kHex), "@$_\u00A1");
  EXPECT_FALSE(DecodeTypedText("7F80", SmsCharset::kHex).has_value());
  EXPECT_EQ(DecodeTypedText("@ \xCF\xF0", SmsCharset::kGsm), "@ \u041F\u0440");
  EXPECT_EQ(DecodeTypedText("@\x82", SmsCharset::kPccp437), "@\u00E9");
}

TEST(CharsetNames, AsCscsSpellsThem) {
  for (SmsCharset charset : {SmsCharset::kGsm, SmsCharset::kPccp437, SmsCharset::kHex}) {
    EXPECT_EQ(CharsetFromName(CharsetName(charset)), charset);
  }
  EXPECT_FALSE(CharsetFromName("hex").has_value());
  EXPECT_FALSE(CharsetFromName("UCS2").has_value());
}

TEST(AtParameters, Splits) {
  struct Case {
    std::string args;
    std::vector<std::pair<std::string, bool>> parameters;  // text, quoted
  };
  const Case cases[] = {
      {"", {}},
      {"1", {{"1", false}}},
      {"0,3", {{"0", false}, {"3", false}}},
      {"1, 4", {{"1", false}, {"4", false}}},
      {",,0,0", {{"", false}, {"", false}, {"0", false}, {"0", false}}},
      {"1,", {{"1", false}, {"", false}}},
      {"\"REC UNREAD\"", {{"REC UNREAD", true}}},
      {"\"SM\" , \"ME\",\"\"", {{"SM", true}, {"ME", true}, {"", true}}},
      {"\"a,b\",145", {{"a,b", true}, {"145", false}}},
  };
  for (const Case& c : cases) {
    const auto parameters = SplitParameters(c.args);
    ASSERT_TRUE(parameters.has_value()) << c.args;
    std::vector<std::pair<std::string, bool>> got;
    for (const AtParameter& p : *parameters)
      got.emplace_back(p.text, p.quoted);
    EXPECT_EQ(got, c.parameters) << c.args;
  }
  for (const char* bad : {"\"SM", "\"SM\"x", "S\"M\"", "1,\"2"}) {
    EXPECT_FALSE(SplitParameters(bad).has_value()) << bad;
  }
}

TEST(AtParameters, Numbers) {
  EXPECT_EQ(NumberParameter({"167", false}, 0, 255), 167);
  EXPECT_EQ(NumberParameter({"0", false}, 0, 255), 0);
  EXPECT_FALSE(NumberParameter({"256", false}, 0, 255).has_value());
  EXPECT_FALSE(NumberParameter({"1", true}, 0, 255).has_value());
  EXPECT_FALSE(NumberParameter({"", false}, 0, 255).has_value());
  EXPECT_FALSE(NumberParameter({"-1", false}, -5, 255).has_value());
  EXPECT_FALSE(NumberParameter({"99999999999", false}, 0, 255).has_value());
}

}  // namespace
}  // namespace modemsim
