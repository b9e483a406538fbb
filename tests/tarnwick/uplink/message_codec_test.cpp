/*
 * Checks the uplink message codec against expectations built without it. The cases cover
 * BuildMessage's layout and the fixed sizes of the agent's kinds, EncodeMessage's token text and
 * zlib stream, and DecodeMessage's lenient token reading, its bounds and its zlib errors. A
 * message has an 8-byte header: a little-endian 32-bit kind, then a second field that carries the
 * compressed length on the wire. Local helpers write tokens, headers and zlib streams
 * independently, so correctness does not rest on round trips alone. Decoded messages come back as
 * a zero-padded work area of kWorkAreaSize bytes.
 */
#include "tarnwick/uplink/message_codec.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwick/uplink/hex_byte.h"

namespace {

using tarnwick::BuildMessage;
using tarnwick::DecodedMessage;
using tarnwick::DecodeMessage;
using tarnwick::EncodeMessage;
using tarnwick::kHeaderSize;
using tarnwick::kMaxPayload;
using tarnwick::kWorkAreaSize;
using tarnwick::MessageCodecError;
using tarnwick::MessageTotalSize;
using Bytes = std::vector<uint8_t>;

// --- Helpers written apart from the codec, so that the tests do not lean on it. ---

Bytes FromHex(std::string_view hex) {
  Bytes bytes;
  // Reads pairs of hex digits; an odd last character is dropped.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoul(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

// The "$"-separated token form, as printf writes upper-case hexadecimal.
std::string Tokens(const Bytes& bytes) {
  std::string text;
  // %X writes upper case without a leading zero, so 10 gives "A$" and 31 gives "1F$". The buffer
  // holds two digits, the $ and the NUL.
  char token[4];
  for (uint8_t b : bytes) {
    std::snprintf(token, sizeof token, "%X$", b);
    text += token;
  }
  return text;
}

// Both fields little-endian, low byte first: Header(100, 5) gives 64 0 0 0 5 0 0 0.
Bytes Header(uint32_t kind, uint32_t second) {
  Bytes header;
  for (uint32_t v : {kind, second}) {
    for (int i = 0; i < 4; ++i)
      header.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  return header;
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// An uncompressed header and a zlib stream, as a server would send them.
std::string StreamText(const Bytes& stream, uint32_t kind = 100) {
  // The second field is set to the stream's length, which DecodeMessage takes as the compressed
  // length. No agent prefix is added.
  return Tokens(Concat(Header(kind, static_cast<uint32_t>(stream.size())), stream));
}

Bytes Compress(const Bytes& data, int level = 9) {
  // compressBound gives room enough at any level; the vector is then shrunk to the real size.
  uLongf size = compressBound(data.size());
  Bytes out(size);
  EXPECT_EQ(compress2(out.data(), &size, data.data(), data.size(), level), Z_OK);
  out.resize(size);
  return out;
}

// The bytes of an encoded text, checking on the way that every token is one upper-case
// digit, or two without a leading zero, and that nothing else is in the text.
Bytes ParseEncoded(std::string_view text) {
  EXPECT_EQ(text.substr(0, 7), "VOSKAR=");
  text.remove_prefix(7);
  EXPECT_TRUE(text.empty() || text.back() == '$') << "text does not end with a separator";
  auto digit = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
  Bytes bytes;
  size_t start = 0;
  for (size_t end; (end = text.find('$', start)) != std::string_view::npos; start = end + 1) {
    const std::string_view token = text.substr(start, end - start);
    // Rejects lower case, a leading zero such as "0A", and an empty token between two separators.
    const bool well_formed =
        (token.size() == 1 && digit(token[0])) ||
        (token.size() == 2 && token[0] != '0' && digit(token[0]) && digit(token[1]));
    EXPECT_TRUE(well_formed) << "token \"" << token << "\" at byte " << bytes.size();
    bytes.push_back(static_cast<uint8_t>(std::stoul(std::string(token), nullptr, 16)));
  }
  return bytes;
}

uint32_t ReadU32(const Bytes& bytes, size_t offset) {
  // The top byte is cast first: shifting a promoted int left by 24 would overflow for bytes of 128
  // and up.
  return bytes[offset] | bytes[offset + 1] << 8 | bytes[offset + 2] << 16 |
         static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

// Bodies that look like the agent's records: 32-bit numbers that drift slowly, the odd
// float and some text, not zeros that would compress to nothing.
Bytes RecordLikeBody(size_t size, unsigned seed) {
  // Fixed seeds make every body the same from run to run. One draw in eight inserts the 12-byte
  // text, the others a 4-byte value that moves by -10 to +10. resize then cuts the last piece so
  // the size is exact.
  std::mt19937 random(seed);
  Bytes body;
  int32_t value = 4000 + static_cast<int32_t>(random() % 8000);
  while (body.size() < size) {
    switch (random() % 8) {
      case 0: {
        const char* text =
            "\xCA\xC8\xD2\xCF-12 \xE2\xF5\xEE\xE4";  // "КИТП-12 вход" in Windows-1251
        body.insert(body.end(), text, text + std::char_traits<char>::length(text));
        break;
      }
      default:
        value += static_cast<int32_t>(random() % 21) - 10;
        for (int i = 0; i < 4; ++i)
          body.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
  }
  body.resize(size);
  return body;
}

Bytes RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (uint8_t& b : bytes)
    b = static_cast<uint8_t>(random());
  return bytes;
}

Bytes Decoded(std::string_view text) {
  const DecodedMessage decoded = DecodeMessage(text);
  // Copies the whole work area, padding included, not just the payload.
  return Bytes(decoded.bytes().begin(), decoded.bytes().end());
}

// --- Building messages. ---

struct KindCase {
  int32_t kind;
  size_t body_size;  // as the body column describes it
  size_t total;
  size_t name_field;
};

// The agent's kinds, with bodies described part by part.
const KindCase kAgentKinds[] = {
    {1, 670, 711, 33},       {2, 1507, 1548, 33},     {3, 503, 544, 33},
    {4, 450, 491, 33},       {5, 4 + 686, 731, 33},   {6, 4 + 2064, 2109, 33},
    {7, 4 + 2064, 2109, 33}, {8, 4 + 2064, 2109, 33}, {50, 2400, 2441, 33},
    {51, 4000, 4040, 32},    {52, 23217, 23258, 33},  {99, 0, 41, 33},
    {101, 0, 41, 33},        {103, 0, 41, 33},
};

// The name field is one length byte followed by the name, zero-padded to name_field bytes; the
// body starts at 8 + name_field.
TEST(BuildMessage, EveryAgentKindHasItsTotalSize) {
  for (const KindCase& c : kAgentKinds) {
    SCOPED_TRACE("kind " + std::to_string(c.kind));
    const Bytes body = RecordLikeBody(c.body_size, static_cast<unsigned>(c.kind));
    const Bytes message = BuildMessage(c.kind, "GPRS", body);
    ASSERT_EQ(message.size(), c.total);
    EXPECT_EQ(MessageTotalSize(c.kind), c.total);
    EXPECT_EQ(ReadU32(message, 0), static_cast<uint32_t>(c.kind));
    // BuildMessage leaves the second field 0; only encoding fills it.
    EXPECT_EQ(ReadU32(message, 4), 0u);
    EXPECT_EQ(message[8], 4);
    EXPECT_EQ(std::string(message.begin() + 9, message.begin() + 13), "GPRS");
    EXPECT_TRUE(std::all_of(message.begin() + 13, message.begin() + 8 + c.name_field,
                            [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::equal(body.begin(), body.end(), message.begin() + 8 + c.name_field));
  }
}

// Fixed-size kinds accept only their exact body size: one byte more or less throws.
TEST(BuildMessage, RefusesABodyThatMissesTheKindsSize) {
  for (const KindCase& c : kAgentKinds) {
    SCOPED_TRACE("kind " + std::to_string(c.kind));
    EXPECT_THROW(BuildMessage(c.kind, "GPRS", Bytes(c.body_size + 1)), std::invalid_argument);
    if (c.body_size > 0) {
      EXPECT_THROW(BuildMessage(c.kind, "GPRS", Bytes(c.body_size - 1)), std::invalid_argument);
    }
  }
}

// Kinds without a fixed size take any body up to the work area. With the 33-byte name field,
// kMaxPayload - 33 bytes fill it exactly; one byte more throws.
TEST(BuildMessage, OtherKindsTakeAnyBodyThatFitsTheWorkArea) {
  EXPECT_FALSE(MessageTotalSize(100).has_value());
  EXPECT_FALSE(MessageTotalSize(0).has_value());
  EXPECT_EQ(BuildMessage(100, "10.0.0.1", Bytes(17)).size(), 8u + 33 + 17);
  EXPECT_EQ(BuildMessage(9, "", Bytes(kMaxPayload - 33)).size(), kWorkAreaSize);
  EXPECT_THROW(BuildMessage(9, "", Bytes(kMaxPayload - 32)), std::invalid_argument);
}

TEST(BuildMessage, CutsTheNameToItsFieldAndZeroesTheRest) {
  const std::string long_name(40, 'N');
  const std::string cyrillic = "\xC0\xE3\xE5\xED\xF2 \xB9 7";  // "Агент № 7" in Windows-1251
  struct Case {
    int32_t kind;
    std::string name;
    size_t field;
    size_t kept;
  };
  // A name keeps at most field - 1 bytes, so the length byte fits: 32 for a 33-byte field, 31 for
  // kind 51's 32-byte one. Shorter names are kept whole and followed by zeros up to the body.
  const Case cases[] = {
      {99, "", 33, 0},
      {99, cyrillic, 33, cyrillic.size()},
      {99, long_name, 33, 32},
      {101, std::string(32, 'N'), 33, 32},
      {51, long_name, 32, 31},
      {51, std::string(31, 'N'), 32, 31},
      {51, cyrillic, 32, cyrillic.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("kind " + std::to_string(c.kind) + " name of " + std::to_string(c.name.size()));
    const size_t body_size = *MessageTotalSize(c.kind) - 8 - c.field;
    const Bytes message = BuildMessage(c.kind, c.name, Bytes(body_size, 0xEE));
    EXPECT_EQ(message[8], c.kept);
    EXPECT_EQ(std::string(message.begin() + 9, message.begin() + 9 + c.kept),
              c.name.substr(0, c.kept));
    EXPECT_TRUE(std::all_of(message.begin() + 9 + c.kept, message.begin() + 8 + c.field,
                            [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(message.begin() + 8 + c.field, message.end(),
                            [](uint8_t b) { return b == 0xEE; }));
  }
}

// --- Encoding and decoding. ---

TEST(MessageCodec, EveryAgentKindSurvivesTheRoundTrip) {
  // The sent second field must equal the stream's length. The decoded area must be the message
  // padded with zeros to kWorkAreaSize, except for the second field, which holds the compressed
  // length as sent and is copied in before comparing.
  for (const KindCase& c : kAgentKinds) {
    SCOPED_TRACE("kind " + std::to_string(c.kind));
    const Bytes message =
        BuildMessage(c.kind, "\xC0\xE3\xE5\xED\xF2", RecordLikeBody(c.body_size, 7));
    const std::string text = EncodeMessage(message);
    const Bytes sent = ParseEncoded(text);
    ASSERT_GT(sent.size(), kHeaderSize);
    EXPECT_EQ(ReadU32(sent, 4), sent.size() - kHeaderSize);

    const DecodedMessage decoded = DecodeMessage(tarnwick::StripAgentPrefix(text));
    EXPECT_EQ(decoded.kind(), c.kind);
    EXPECT_EQ(decoded.compressed_length(), sent.size() - kHeaderSize);
    EXPECT_EQ(decoded.payload_size(), message.size() - kHeaderSize);

    Bytes expected = message;
    expected.resize(kWorkAreaSize, 0);
    std::copy_n(sent.begin() + 4, 4, expected.begin() + 4);
    EXPECT_TRUE(std::ranges::equal(decoded.bytes(), expected));
  }
}

TEST(MessageCodec, LargestMessageSurvivesTheRoundTrip) {
  // A payload of exactly kMaxPayload must come back whole. substr(7) drops the prefix, as
  // StripAgentPrefix does.
  const Bytes message = Concat(Header(52, 0), RecordLikeBody(kMaxPayload, 3));
  const DecodedMessage decoded = DecodeMessage(EncodeMessage(message).substr(7));
  EXPECT_EQ(decoded.payload_size(), kMaxPayload);
  EXPECT_TRUE(std::ranges::equal(decoded.payload(), std::span(message).subspan(kHeaderSize)));
}

// 99 is 0x63, and the kind's low byte is the first header byte, sent uncompressed. So every
// keep-alive text starts with that token, whatever the name.
TEST(MessageCodec, EveryKeepAliveBeginsWith63) {
  for (const std::string name :
       {"", "GPRS", "\xC0\xE3\xE5\xED\xF2", "0123456789ABCDEF0123456789ABCDEF+"}) {
    const std::string text = EncodeMessage(BuildMessage(99, name, {}));
    EXPECT_EQ(text.substr(0, 10), "VOSKAR=63$") << name;
  }
}

TEST(MessageCodec, WritesSmallBytesAsOneDigit) {
  // Kind 10 gives the single digit "A", and zero bytes give "0".
  const std::string text = EncodeMessage(BuildMessage(10, "", {}));
  EXPECT_EQ(text.substr(0, 15), "VOSKAR=A$0$0$0$");
  ParseEncoded(text);
}

// Encoding writes the compressed length over the second field, so whatever it held beforehand
// makes no difference.
TEST(MessageCodec, IgnoresTheSecondFieldOfTheMessageGiven) {
  Bytes message = BuildMessage(5, "GPRS", RecordLikeBody(690, 5));
  const std::string clean = EncodeMessage(message);
  std::fill_n(message.begin() + 4, 4, 0xFF);
  EXPECT_EQ(EncodeMessage(message), clean);
}

TEST(MessageCodec, RefusesToEncodeMessagesOutsideTheWorkArea) {
  // Anything shorter than the 8-byte header, or longer than the work area, throws. 8 and
  // kWorkAreaSize are the bounds that pass.
  for (size_t size : {size_t{0}, size_t{7}, kWorkAreaSize + 1, size_t{65536}}) {
    EXPECT_THROW(EncodeMessage(Bytes(size)), std::invalid_argument) << size;
  }
  EXPECT_NO_THROW(EncodeMessage(Bytes(8)));
  EXPECT_NO_THROW(EncodeMessage(Bytes(kWorkAreaSize)));
  // Noise does not compress: its zlib form is a few bytes longer than itself.
  const Bytes noise = Concat(Header(52, 0), RandomBytes(kMaxPayload, 1));
  EXPECT_THROW(EncodeMessage(noise), std::invalid_argument);
}

// --- Streams from Python's zlib (zlib.compress(data, 9), zlib 1.2.13). ---

struct ZlibVector {
  std::string name;
  Bytes input;
  Bytes stream;
};

// Each line holds a name, the input length, the input hex and the stream hex, separated by tabs;
// comments, blank lines and the header row are skipped. The length column cross-checks the hex,
// and the count of 9 catches a cut file.
std::vector<ZlibVector> ReadZlibVectors() {
  std::ifstream in(DV_SOURCE_DIR "/tests/tarnwick/uplink/data/zlib_level9_vectors.tsv");
  EXPECT_TRUE(in) << "cannot read the zlib vectors";
  std::vector<ZlibVector> vectors;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#' || line.starts_with("name\t")) continue;
    std::istringstream fields(line);
    std::string name, length, input, stream;
    std::getline(fields, name, '\t');
    std::getline(fields, length, '\t');
    std::getline(fields, input, '\t');
    std::getline(fields, stream, '\t');
    vectors.push_back({name, FromHex(input), FromHex(stream)});
    EXPECT_EQ(vectors.back().input.size(), std::stoul(length)) << name;
  }
  EXPECT_EQ(vectors.size(), 9u);
  return vectors;
}

TEST(MessageCodecZlib, CompressesAsPythonsZlibDoesAtLevel9) {
  // Byte-for-byte equality only holds for the zlib release that made the vectors, hence the skip.
  if (std::string_view(zlibVersion()) != "1.2.13") {
    GTEST_SKIP() << "the vectors came from zlib 1.2.13; this is zlib " << zlibVersion()
                 << ", whose deflate may choose other matches";
  }
  for (const ZlibVector& v : ReadZlibVectors()) {
    SCOPED_TRACE(v.name);
    // The vector input is wrapped as a kind-52 message, so the payload is exactly the input and
    // the sent stream must equal the vector's stream.
    const Bytes sent = ParseEncoded(EncodeMessage(Concat(Header(52, 0), v.input)));
    EXPECT_EQ(Bytes(sent.begin() + kHeaderSize, sent.end()), v.stream);
    EXPECT_EQ(ReadU32(sent, 4), v.stream.size());
  }
}

TEST(MessageCodecZlib, InflatesPythonsStreams) {
  // Runs on any zlib version, since inflating a given stream has only one correct result.
  for (const ZlibVector& v : ReadZlibVectors()) {
    SCOPED_TRACE(v.name);
    const DecodedMessage decoded = DecodeMessage(StreamText(v.stream));
    EXPECT_EQ(decoded.kind(), 100);
    EXPECT_EQ(decoded.compressed_length(), v.stream.size());
    ASSERT_EQ(decoded.payload_size(), v.input.size());
    EXPECT_TRUE(std::equal(v.input.begin(), v.input.end(), decoded.payload().begin()));
    // Some of these streams are longer than their data; none of them may stay behind.
    EXPECT_TRUE(std::all_of(decoded.payload().begin() + v.input.size(), decoded.payload().end(),
                            [](uint8_t b) { return b == 0; }));
  }
}

TEST(MessageCodecZlib, InflatesAnImageStreamAndRejectsItsForgedChecksum) {
  // IDAT streams of a 1x1 grey and alpha PNG found in public test code; the second
  // carries an Adler-32 that does not match its data.
  const DecodedMessage good = DecodeMessage(StreamText(FromHex("78DA63FCFF1F0003030200")));
  ASSERT_EQ(good.payload_size(), 3u);
  EXPECT_EQ(Bytes(good.payload().begin(), good.payload().begin() + 3), (Bytes{1, 0xFF, 0xFF}));
  EXPECT_THROW(DecodeMessage(StreamText(FromHex("78DA63FCFF1F0002EB01F5"))), MessageCodecError);
}

// --- Decoding texts as they come. ---

TEST(DecodeMessage, ReadsLowerCaseDigitsAsZero) {
  struct Case {
    std::string kind_token;
    int32_t kind;
  };
  // Lower-case digits count as 0: "6a" is 6 x 16 + 0 = 0x60, and "1f" is 0x10. The second field is
  // 0, so the payload is read as plain tokens, and "4a" gives 0x40.
  const Case cases[] = {{"63", 0x63}, {"6a", 0x60}, {"a6", 0x06}, {"ff", 0},
                        {"a", 0},     {"1f", 0x10}, {"1F", 0x1F}};
  for (const Case& c : cases) {
    const DecodedMessage decoded = DecodeMessage(c.kind_token + "$0$0$0$0$0$0$0$4a$");
    EXPECT_EQ(decoded.kind(), c.kind) << c.kind_token;
    EXPECT_EQ(decoded.payload()[0], 0x40) << c.kind_token;
  }
}

TEST(DecodeMessage, ReadsEveryTokenAsHexByteDoes) {
  const std::string header = "0$0$0$0$0$0$0$0$";
  // Every token's byte must equal what HexByte makes of it. Pairs are checked 255 to a message
  // behind one header, with no $ inside a token since that is the separator.
  auto check = [&](const std::vector<std::string>& tokens) {
    std::string text = header;
    for (const std::string& token : tokens)
      text += token + "$";
    const DecodedMessage decoded = DecodeMessage(text);
    ASSERT_EQ(decoded.payload_size(), tokens.size());
    for (size_t i = 0; i < tokens.size(); ++i) {
      ASSERT_EQ(decoded.payload()[i], tarnwick::HexByte(tokens[i]))
          << "token \"" << tokens[i] << "\"";
    }
  };
  std::vector<std::string> singles = {"", "100", "FFF", "0001", " 7 ", "1F1F1F"};
  for (int first = 0; first < 256; ++first) {
    if (first == '$') continue;
    singles.emplace_back(1, static_cast<char>(first));
    std::vector<std::string> pairs;
    for (int second = 0; second < 256; ++second) {
      if (second != '$') pairs.push_back({static_cast<char>(first), static_cast<char>(second)});
    }
    check(pairs);
  }
  check(singles);
}

TEST(DecodeMessage, TakesASecondFieldOfZeroAsUncompressed) {
  // A zero second field means the tokens after the header are the payload as they stand, zero
  // bytes kept; payload_size counts them.
  const DecodedMessage decoded = DecodeMessage("65$0$0$0$0$0$0$0$41$42$0$43$");
  EXPECT_EQ(decoded.kind(), 101);
  EXPECT_EQ(decoded.compressed_length(), 0u);
  EXPECT_EQ(decoded.payload_size(), 4u);
  Bytes expected = {0x65, 0, 0, 0, 0, 0, 0, 0, 0x41, 0x42, 0, 0x43};
  expected.resize(kWorkAreaSize, 0);
  EXPECT_EQ(Decoded("65$0$0$0$0$0$0$0$41$42$0$43$"), expected);
  // Fewer tokens than the header: what is there is kept.
  EXPECT_EQ(DecodeMessage("1$2$").kind(), 0x201);
}

// Anything after the last $ is not a token, even a text that looks like one, such as "1F".
TEST(DecodeMessage, IgnoresTextAfterTheLastSeparator) {
  const Bytes message = BuildMessage(6, "GPRS", RecordLikeBody(2068, 6));
  const std::string text = EncodeMessage(message).substr(7);
  const Bytes plain = Decoded(text);
  for (const std::string_view tail : {"1F", "ff", "\r\n", "garbage, not a token"}) {
    EXPECT_EQ(Decoded(text + std::string(tail)), plain) << tail;
  }
}

TEST(DecodeMessage, GivesAZeroAreaForBlankText) {
  // Without a $ there is no token. Blank text gives kind 0, an empty payload and an all-zero area
  // of full size.
  for (const std::string_view text : {"", " ", "\t \r\n", "       "}) {
    const DecodedMessage decoded = DecodeMessage(text);
    EXPECT_EQ(decoded.kind(), 0);
    EXPECT_EQ(decoded.payload_size(), 0u);
    EXPECT_TRUE(std::ranges::all_of(decoded.bytes(), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(decoded.bytes().size(), kWorkAreaSize);
  }
}

TEST(DecodeMessage, TakesTextsThatJustFit) {
  // As many tokens as the work area holds, uncompressed.
  std::string full = Tokens(Header(7, 0));
  for (size_t i = 0; i < kMaxPayload; ++i)
    full += "7F$";
  const DecodedMessage uncompressed = DecodeMessage(full);
  EXPECT_EQ(uncompressed.payload_size(), kMaxPayload);
  EXPECT_EQ(uncompressed.payload().back(), 0x7F);

  // A stream that inflates to exactly the payload the area holds.
  const Bytes exact = RecordLikeBody(kMaxPayload, 11);
  // Compress uses level 9 here; any valid stream of that size is taken.
  const DecodedMessage inflated = DecodeMessage(StreamText(Compress(exact)));
  EXPECT_EQ(inflated.payload_size(), kMaxPayload);
  EXPECT_TRUE(std::ranges::equal(inflated.payload(), exact));

  // Tokens after the stream that the compressed length leaves out are not part of it.
  const Bytes stream = Compress(exact);
  const std::string padded =
      Tokens(Concat(Concat(Header(7, static_cast<uint32_t>(stream.size())), stream), {1, 2, 3}));
  EXPECT_EQ(DecodeMessage(padded).payload_size(), kMaxPayload);
  // Nor are bytes inside the compressed length after the stream's end, as zlib's own
  // one-call inflation takes them.
  const Bytes longer = Concat(stream, {1, 2, 3});
  const std::string overlong =
      Tokens(Concat(Header(7, static_cast<uint32_t>(longer.size())), longer));
  EXPECT_TRUE(std::ranges::equal(DecodeMessage(overlong).payload(), exact));
}

TEST(DecodeMessage, RejectsWhatTheAreaCannotHoldOrZlibCannotRead) {
  const Bytes body = RecordLikeBody(2000, 9);
  const Bytes stream = Compress(body);
  auto with = [&](size_t index, uint8_t value) {
    Bytes changed = stream;
    changed[index] = value;
    return changed;
  };
  auto first = [&](size_t count) { return Bytes(stream.begin(), stream.begin() + count); };
  // One more zero token than kWorkAreaSize, so the raw text alone overflows the area.
  std::string too_many;
  for (size_t i = 0; i <= kWorkAreaSize; ++i)
    too_many += "0$";

  struct Case {
    std::string name;
    std::string text;
    std::string reason;
  };
  // The reason text is checked for each case. A compressed length of 100 with 20 stream bytes runs
  // past 8 + 20 = 28 tokens, and FF FF FF FF runs past the area. A million zeros must stop at the
  // payload limit. 0x78DB fails the header check, which 0x78DA (30938 = 31 x 998) passes; 0x77
  // sets method 7, not deflate. 0x78BB passes too (30907 = 31 x 997) but sets the dictionary flag.
  // 0x07 is a last block of reserved type 3.
  const Case cases[] = {
      {"one token more than the area", too_many, "more than the 30096 bytes"},
      {"compressed length past the tokens", Tokens(Concat(Header(100, 100), Bytes(20, 1))),
       "runs past the 28 bytes"},
      {"compressed length past the area", "64$0$0$0$FF$FF$FF$FF$1$", "runs past"},
      {"compressed length in a short header", "1$0$0$0$5$", "runs past"},
      {"a bomb", StreamText(Compress(Bytes(1'000'000, 0))), "more than 30088 bytes"},
      {"one byte more than the area", StreamText(Compress(Bytes(kMaxPayload + 1, 'x'))),
       "more than 30088 bytes"},
      {"bad header check", StreamText(with(1, 0xDB)), "incorrect header check"},
      {"not deflate", StreamText(with(0, 0x77)), "corrupt"},
      {"preset dictionary", StreamText(Concat({0x78, 0xBB, 0, 0, 0, 1}, first(8))), "dictionary"},
      {"reserved block type", StreamText({0x78, 0xDA, 0x07, 0, 0, 0, 0, 0}), "invalid block type"},
      {"bad Adler-32", StreamText(with(stream.size() - 1, stream.back() ^ 1)),
       "incorrect data check"},
      {"Adler-32 cut short", StreamText(first(stream.size() - 1)), "cut short"},
      {"stream cut in half", StreamText(first(stream.size() / 2)), "cut short"},
      {"header only", StreamText(first(2)), "cut short"},
  };
  for (const Case& c : cases) {
    try {
      DecodeMessage(c.text);
      ADD_FAILURE() << c.name << ": decoded";
    } catch (const MessageCodecError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos)
          << c.name << ": " << e.what();
    }
  }
}

// The first seven characters are dropped whatever they are; a shorter text gives an empty result.
TEST(StripAgentPrefix, DropsSevenCharactersUnchecked) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"VOSKAR=63$0$", "63$0$"}, {"VOSKAR=", ""}, {"VOSK", ""}, {"", ""}, {"XXXXXXX1$", "1$"}};
  for (const auto& [text, rest] : cases)
    EXPECT_EQ(tarnwick::StripAgentPrefix(text), rest) << text;
}

}  // namespace
