/*
 * Tests TelnetDecoder, ParseServerReport and the encoders for COM-PORT-OPTION traffic. Describe
 * feeds wire bytes one at a time into a decoder and turns its outputs into short text, so each
 * table row compares a whole decoded stream. Other tests check that each server code is read, that
 * frames too short for their code are refused, that every 0xFF inside a value is doubled, and that
 * escaping then decoding returns all 256 byte values unchanged.
 */
#include "dialvane/serial/rfc2217_codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/dialvane/serial/rfc2217_test_support.h"

namespace dialvane::rfc2217 {
namespace {

using rfc2217_test::Bytes;
using rfc2217_test::Hex;

// What the decoder made of `wire`, one item per output, runs of data bytes together:
// "data 41 54 | WILL 3 | SB 44: 6b 00 | cmd 241".
std::string Describe(TelnetDecoder& decoder, const std::vector<std::uint8_t>& wire) {
  std::string text;
  // Holds consecutive data bytes, so a run of them prints as one item.
  std::vector<std::uint8_t> data;
  const auto item = [&](const std::string& what) {
    if (!text.empty()) text += " | ";
    text += what;
  };
  // Writes the held data as one item. It runs before any other output and at the end, so the items
  // keep the order of the wire.
  const auto end_data = [&] {
    if (data.empty()) return;
    item("data " + Hex(data));
    data.clear();
  };
  for (const std::uint8_t byte : wire) {
    // The decoder keeps its state between calls, so a frame split across two Describe calls on the
    // same decoder still comes out whole.
    const TelnetDecoder::Output out = decoder.Feed(byte);
    using Kind = TelnetDecoder::Output::Kind;
    if (out.kind == Kind::kData) {
      data.push_back(out.byte);
      continue;
    }
    // kNothing marks bytes that only move the decoder's state, so they must not break a data run.
    // For example, "41 ff ff 42" stays one item: "data 41 ff 42".
    if (out.kind == Kind::kNothing) continue;
    end_data();
    switch (out.kind) {
      case Kind::kNegotiation: {
        // Any verb byte other than WILL, WONT or DO prints as DONT.
        const char* verb = out.byte == kWill   ? "WILL"
                           : out.byte == kWont ? "WONT"
                           : out.byte == kDo   ? "DO"
                                               : "DONT";
        item(std::string(verb) + " " + std::to_string(out.option));
        break;
      }
      case Kind::kSubnegotiation: {
        const std::string value = Hex(decoder.subnegotiation());
        // An empty frame prints as "SB 44:" with no trailing space.
        item("SB " + std::to_string(out.option) + ":" + (value.empty() ? "" : " " + value));
        break;
      }
      case Kind::kCommand:
        item("cmd " + std::to_string(out.byte));
        break;
      default:
        break;
    }
  }
  end_data();
  return text;
}

struct DecodeCase {
  const char* name;
  const char* wire;
  const char* seen;
};

TEST(TelnetDecoderTest, TurnsWireBytesIntoDataNegotiationsAndSubnegotiations) {
  // Options print in decimal, so 2c shows as 44 and 18 as 24. A stream that ends inside a frame or
  // a negotiation shows only the data before it.
  const DecodeCase cases[] = {
      {"plain data", "41 54 0d", "data 41 54 0d"},
      {"a doubled IAC is one 0xFF data byte", "41 ff ff 42", "data 41 ff 42"},
      {"two doubled IACs in a row", "ff ff ff ff", "data ff ff"},
      {"every negotiation verb", "ff fb 03 ff fc 01 ff fd 00 ff fe 2c",
       "WILL 3 | WONT 1 | DO 0 | DONT 44"},
      {"a doubled IAC inside a value", "ff fa 2c 6b ff ff ff f0", "SB 44: 6b ff"},
      {"a frame without a command", "ff fa 2c ff f0", "SB 44:"},
      {"a frame between data", "41 ff fa 2c 6b 10 ff f0 42", "data 41 | SB 44: 6b 10 | data 42"},
      {"another option's frame", "ff fa 18 00 41 ff f0", "SB 24: 00 41"},
      {"other commands", "ff f1 41 ff f9 ff f0", "cmd 241 | data 41 | cmd 249 | cmd 240"},
      // A peer that forgot to double an IAC in a value: the broken frame is dropped
      // and what follows the stray IAC is read as the command it is.
      {"a negotiation breaks into a frame", "ff fa 2c 0a ff fb 01 41", "WILL 1 | data 41"},
      {"a new frame breaks into a frame", "ff fa 2c 0a ff ff f0 ff fa 2c 07 ff f0", "SB 44: 07"},
      {"a frame cut off by the end of the stream", "41 ff fa 2c 65 00 00", "data 41"},
      {"a negotiation cut off", "41 ff fd", "data 41"},
  };
  for (const DecodeCase& c : cases) {
    TelnetDecoder decoder;
    EXPECT_EQ(Describe(decoder, Bytes(c.wire)), c.seen) << c.name;
  }
}

TEST(TelnetDecoderTest, ACutOffFrameWaitsForItsEndAcrossFeeds) {
  TelnetDecoder decoder;
  // After the value bytes, the decoder is still inside the frame and outputs nothing.
  EXPECT_EQ(Describe(decoder, Bytes("ff fa 2c 65 00 01")), "");
  EXPECT_EQ(decoder.state(), TelnetDecoder::State::kSubnegotiation);
  // The trailing ff leaves the decoder waiting to see whether SE or a second IAC follows.
  EXPECT_EQ(Describe(decoder, Bytes("c2 00 ff")), "");
  EXPECT_EQ(decoder.state(), TelnetDecoder::State::kSubnegotiationIac);
  // f0 completes the frame with all five value bytes from both feeds, and the 0d after it is plain
  // data.
  EXPECT_EQ(Describe(decoder, Bytes("f0 0d")), "SB 44: 65 00 01 c2 00 | data 0d");
}

TEST(TelnetDecoderTest, KeepsFramesUpToTheLimitAndDropsLongerOnesWhole) {
  // The limit counts value bytes after the option byte. A value of exactly kMaxSubnegotiation
  // bytes is delivered once and whole.
  std::vector<std::uint8_t> longest = {kIac, kSb, kComPortOption};
  longest.insert(longest.end(), kMaxSubnegotiation, 0x41);
  longest.insert(longest.end(), {kIac, kSe});
  TelnetDecoder decoder;
  int delivered = 0;
  for (const std::uint8_t byte : longest) {
    if (decoder.Feed(byte).kind == TelnetDecoder::Output::Kind::kSubnegotiation) {
      ++delivered;
      EXPECT_EQ(decoder.subnegotiation().size(), kMaxSubnegotiation);
    }
  }
  EXPECT_EQ(delivered, 1);

  // A value 50 bytes past the limit drops the whole frame. The same decoder still ends the frame
  // at IAC SE and reads the following 0x42 as data.
  std::vector<std::uint8_t> too_long = {kIac, kSb, kComPortOption};
  too_long.insert(too_long.end(), kMaxSubnegotiation + 50, 0x41);
  too_long.insert(too_long.end(), {kIac, kSe, 0x42});
  EXPECT_EQ(Describe(decoder, too_long), "data 42");
}

struct ReportCase {
  const char* frame;
  ServerReport::Kind kind;
  std::uint32_t value;
};

TEST(ServerReportTest, ReadsEveryServerCode) {
  using Kind = ServerReport::Kind;
  // Baud rates are four big-endian bytes: 00 00 25 80 is 0x2580, which is 9600, and 00 01 c2 00 is
  // 0x1c200, which is 115200. Bytes after the needed ones are ignored.
  const ReportCase cases[] = {
      {"65 00 00 25 80", Kind::kBaudrate, 9600},
      {"65 00 01 c2 00", Kind::kBaudrate, 115200},
      {"65 00 01 c2 00 00 00 00 00", Kind::kBaudrate, 115200},  // padded by the server
      {"66 07", Kind::kDatasize, 7},
      {"67 03", Kind::kParity, 3},
      {"68 03", Kind::kStopsize, 3},
      {"69 05", Kind::kControl, 5},
      {"6a 60", Kind::kLinestate, 0x60},
      {"6b b0", Kind::kModemstate, 0xb0},
      {"6c", Kind::kFlowcontrolSuspend, 0},
      {"6d", Kind::kFlowcontrolResume, 0},
      {"6e 00", Kind::kLinestateMask, 0},
      {"6f ff", Kind::kModemstateMask, 0xff},
      {"70 02", Kind::kPurgeData, 2},
      {"07 00", Kind::kUnknown, 0},  // a client's command coming back
      {"71 01", Kind::kUnknown, 0},
      // Too short for their command: nothing is read beyond what is there.
      {"", Kind::kMalformed, 0},
      {"65 00 25 80", Kind::kMalformed, 0},
      {"65", Kind::kMalformed, 0},
      {"66", Kind::kMalformed, 0},
      {"6b", Kind::kMalformed, 0},
      {"70", Kind::kMalformed, 0},
  };
  for (const ReportCase& c : cases) {
    const std::vector<std::uint8_t> frame = Bytes(c.frame);
    const ServerReport report = ParseServerReport(frame);
    EXPECT_EQ(report.kind, c.kind) << c.frame;
    EXPECT_EQ(report.value, c.value) << c.frame;
  }
}

// The signature is every byte after the code. Code 64 alone gives an empty text, not kMalformed.
TEST(ServerReportTest, ASignatureIsTheRestOfTheFrame) {
  const std::vector<std::uint8_t> frame = Bytes("64 73 65 72 32 6e 65 74");
  const ServerReport report = ParseServerReport(frame);
  ASSERT_EQ(report.kind, ServerReport::Kind::kSignature);
  EXPECT_EQ(std::string(report.text.begin(), report.text.end()), "ser2net");

  const std::vector<std::uint8_t> empty = Bytes("64");
  EXPECT_EQ(ParseServerReport(empty).kind, ServerReport::Kind::kSignature);
  EXPECT_TRUE(ParseServerReport(empty).text.empty());
}

struct EncodeCase {
  const char* name;
  std::vector<std::uint8_t> wire;
  const char* expected;
};

// Every 0xFF inside a value is doubled, but the IAC of the closing IAC SE is not. 0x00ffff00 holds
// two 0xFF bytes, so its value grows by two.
TEST(EncoderTest, WritesCommandsWithEveryIacInAValueDoubled) {
  // C++ has no zero-length arrays, so a one-element array is cut to an empty span with first(0).
  const std::uint8_t no_value[1] = {};
  const EncodeCase cases[] = {
      {"negotiation", EncodeNegotiation(kWill, kComPortOption), "ff fb 2c"},
      {"one-byte value", EncodeComPortCommand(kSetDatasize, std::uint8_t{8}),
       "ff fa 2c 02 08 ff f0"},
      {"value 0xFF", EncodeComPortCommand(kSetModemstateMask, std::uint8_t{0xff}),
       "ff fa 2c 0b ff ff ff f0"},
      {"no value", EncodeComPortCommand(kNotifyModemstate, std::span(no_value).first(0)),
       "ff fa 2c 07 ff f0"},
      {"9600 bit/s", EncodeSetBaudrate(9600), "ff fa 2c 01 00 00 25 80 ff f0"},
      {"115200 bit/s", EncodeSetBaudrate(115200), "ff fa 2c 01 00 01 c2 00 ff f0"},
      {"a rate with 0xFF bytes", EncodeSetBaudrate(0x00ffff00),
       "ff fa 2c 01 00 ff ff ff ff 00 ff f0"},
  };
  for (const EncodeCase& c : cases)
    EXPECT_EQ(Hex(c.wire), c.expected) << c.name;
}

TEST(EncoderTest, EveryByteValueSurvivesEscapingAndDecoding) {
  std::vector<std::uint8_t> all;
  for (int value = 0; value < 256; ++value)
    all.push_back(static_cast<std::uint8_t>(value));
  // Value 255 plus three added 0xFF bytes makes four in total, so escaping must add exactly four
  // bytes.
  all.insert(all.end(), {0xff, 0xff, 0x00, 0xff});

  std::vector<std::uint8_t> wire;
  AppendEscaped(all, wire);
  EXPECT_EQ(wire.size(), all.size() + 4);
  EXPECT_EQ(EscapedSize(all), wire.size());

  TelnetDecoder decoder;
  std::vector<std::uint8_t> decoded;
  for (const std::uint8_t byte : wire) {
    const TelnetDecoder::Output out = decoder.Feed(byte);
    // Escaped data must decode without producing any command.
    ASSERT_NE(out.kind, TelnetDecoder::Output::Kind::kCommand);
    if (out.kind == TelnetDecoder::Output::Kind::kData) decoded.push_back(out.byte);
  }
  EXPECT_EQ(decoded, all);
}

}  // namespace
}  // namespace dialvane::rfc2217
