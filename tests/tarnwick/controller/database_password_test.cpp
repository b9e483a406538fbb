#include "tarnwick/controller/database_password.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwick/uplink/hex_byte.h"

namespace {

using tarnwick::DatabasePasswordKey;
using tarnwick::DecipherDatabasePassword;
using tarnwick::EncipherDatabasePassword;

// Key streams computed outside this code, by the RC4 of OpenSSL through Python's
// 'cryptography' package, generated once with
//   /usr/bin/python3 -c "from cryptography.hazmat.primitives.ciphers import Cipher, algorithms
//   k = bytes([1, 2, 3, 4, 5, 6, 7, 8, 9, 10])
//   print(Cipher(algorithms.ARC4(k), None).encryptor().update(bytes(265))[256:].hex())"
// that is, the nine key-stream bytes that follow the 256 dropped ones. The same call
// gives the RFC 6229 vector for this key at offset 0 (ede3b046...), which confirms the
// package's RC4.
constexpr DatabasePasswordKey kRfcKey = {0x01, 0x02, 0x03, 0x04, 0x05,
                                         0x06, 0x07, 0x08, 0x09, 0x0A};
const std::vector<uint8_t> kRfcKeyStream = {0x48, 0x53, 0x2B, 0x21, 0xFB, 0x60, 0x79, 0xC9, 0x11};

// Chosen by trying last key bytes until the stream held a zero byte (at position 7).
constexpr DatabasePasswordKey kZeroStreamKey = {0x10, 0x20, 0x30, 0x40, 0x50,
                                                0x60, 0x70, 0x80, 0x90, 0x2C};
const std::vector<uint8_t> kZeroStreamKeyStream = {0x04, 0x27, 0x53, 0xDE, 0xF1,
                                                   0x4C, 0x57, 0x00, 0x4D};

std::string Bytes(std::initializer_list<uint8_t> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

std::string WithoutZeroBytes(const std::vector<uint8_t>& bytes) {
  std::string text;
  for (const uint8_t byte : bytes) {
    if (byte != 0) text.push_back(static_cast<char>(byte));
  }
  return text;
}

TEST(DecipherDatabasePassword, ValueWithoutSeparatorGivesTheKeyStream) {
  EXPECT_EQ(DecipherDatabasePassword("quillbarn", kRfcKey), WithoutZeroBytes(kRfcKeyStream));
  EXPECT_EQ(DecipherDatabasePassword("", kRfcKey), WithoutZeroBytes(kRfcKeyStream));
  EXPECT_EQ(DecipherDatabasePassword("1F", kRfcKey), WithoutZeroBytes(kRfcKeyStream));

  const std::string stream_without_zero = DecipherDatabasePassword("quillbarn", kZeroStreamKey);
  EXPECT_EQ(stream_without_zero, WithoutZeroBytes(kZeroStreamKeyStream));
  EXPECT_EQ(stream_without_zero.size(), 8u);
}

// "sql" is 73 71 6C; XORed with the stream 48 53 2B it gives 3B 22 47. The remaining
// six tokens are the stream itself, so they decipher to zero bytes and drop out.
constexpr std::string_view kStoredSql = "3B$22$47$21$FB$60$79$C9$11$";

TEST(DecipherDatabasePassword, ReadsTheStoredForm) {
  const struct {
    std::string_view stored;
    std::string password;
  } cases[] = {
      {kStoredSql, "sql"},
      // Extra tokens beyond the ninth are ignored.
      {"3B$22$47$21$FB$60$79$C9$11$41$42$43$", "sql"},
      // Text after the last "$" is ignored, even when it would be the ninth number; the
      // ninth byte then stays zero and deciphers to the stream's last byte.
      {"3B$22$47$21$FB$60$79$C9$11$FF", "sql"},
      {"3B$22$47$21$FB$60$79$C9$11", Bytes({'s', 'q', 'l', 0x11})},
      // Fewer tokens leave zeros, which decipher to the stream's bytes.
      {"3B$", Bytes({'s', 0x53, 0x2B, 0x21, 0xFB, 0x60, 0x79, 0xC9, 0x11})},
      // A byte that deciphers to zero is left out wherever it is.
      {"3B$53$47$21$FB$60$79$C9$11$", "sl"},
      {"48$53$2B$21$FB$60$79$C9$11$", ""},
      // Lower-case digits count as 0: "3b" is 30, "fb" is 00, "c9" is 09.
      {"3b$22$47$21$fb$60$79$c9$11$", Bytes({0x78, 'q', 'l', 0xFB, 0xC0})},
      // Empty, overlong and foreign tokens are 0 as well.
      {"3B$$47$", Bytes({'s', 0x53, 'l', 0x21, 0xFB, 0x60, 0x79, 0xC9, 0x11})},
      {"3B$122$G$21$FB$60$79$C9$11$", Bytes({'s', 0x53, 0x2B})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecipherDatabasePassword(c.stored, kRfcKey), c.password)
        << "stored \"" << c.stored << "\"";
  }
}

TEST(EncipherDatabasePassword, WritesNineUpperCaseTokens) {
  EXPECT_EQ(EncipherDatabasePassword("sql", kRfcKey), kStoredSql);
  // 0x04 ^ 0x05 = 01 and the stream's zero byte is written "0".
  EXPECT_EQ(EncipherDatabasePassword(Bytes({0x05}), kZeroStreamKey), "1$27$53$DE$F1$4C$57$0$4D$");
}

TEST(EncipherDatabasePassword, RoundTripsEveryLength) {
  // Bytes that are awkward in the stored form or in Windows-1251: the separator itself,
  // a high Cyrillic byte, 0xFF, 0x01.
  const std::string source = Bytes({'$', 0xC0, 'a', 0xFF, 0x01, 'Z', ' ', 0x98, '9'});
  for (const DatabasePasswordKey& key : {kRfcKey, kZeroStreamKey}) {
    for (size_t length = 1; length <= tarnwick::kDatabasePasswordBytes; ++length) {
      const std::string password = source.substr(0, length);
      const std::string stored = EncipherDatabasePassword(password, key);
      EXPECT_EQ(DecipherDatabasePassword(stored, key), password) << "length " << length;

      size_t tokens = 0;
      size_t start = 0;
      for (size_t end = stored.find('$'); end != std::string::npos;
           start = end + 1, end = stored.find('$', start)) {
        const std::string token = stored.substr(start, end - start);
        EXPECT_EQ(tarnwick::HexToken(tarnwick::HexByte(token)), token) << "stored " << stored;
        ++tokens;
      }
      EXPECT_EQ(tokens, 9u) << "stored " << stored;
      EXPECT_EQ(start, stored.size()) << "stored " << stored;
    }
  }
}

TEST(EncipherDatabasePassword, RejectsWhatCannotComeBack) {
  const std::string rejected[] = {"", "hunter2345", std::string("hun\0ter", 7),
                                  std::string(1, '\0')};
  for (const std::string& password : rejected) {
    try {
      EncipherDatabasePassword(password, kRfcKey);
      ADD_FAILURE() << "accepted a password of " << password.size() << " bytes";
    } catch (const std::invalid_argument& error) {
      const std::string message = error.what();
      EXPECT_FALSE(message.empty());
      EXPECT_EQ(message.find("hun"), std::string::npos) << "the message quotes the password";
    }
  }
}

}  // namespace
