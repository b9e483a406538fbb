/*
 * Checks that DecodeBlock turns a named byte block into named fields. It covers time ticks shown
 * as calendar text, the three forms of call result, SMS and send results, and short or malformed
 * blocks, which must yield an "error" field rather than a crash. A block name it does not decode
 * yields a null result. WithNumber and Append build blocks in the packed layout the decoder reads:
 * a 20-byte head with the number and a 32-bit value, then any trailing bytes.
 */
#include "tools/monitor-sim/records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/calendar_seconds.h"
#include "common/packed_record.h"

namespace monitorsim {
namespace {

using Bytes = std::vector<uint8_t>;

// Builds `size` zero bytes with the 20-byte head filled in. Byte 0 holds the number's length, the
// 15 bytes from offset 1 hold the number as zero-padded text, and bytes 16 to 19 hold `value`.
// Bytes past the head stay zero for the caller to fill.
Bytes WithNumber(size_t size, const std::string& number, uint32_t value) {
  Bytes block(size);
  common::PackedWriter w(block);
  w.SetU8(0, static_cast<uint8_t>(number.size()));
  w.SetZeroText(1, 15, number);
  w.SetU32(16, value);
  return block;
}

void Append(Bytes& block, std::string_view bytes) {
  block.insert(block.end(), bytes.begin(), bytes.end());
}

TEST(Records, TimeTickShowsItsCalendarTime) {
  Bytes tick(4);
  // A tick is only the 4-byte count; the fields {26, 12, 31, 23, 59, 58} must come back as
  // "2026-12-31 23:59:58".
  common::PackedWriter(tick).SetU32(0, common::ToCalendarSeconds({26, 12, 31, 23, 59, 58}));
  const auto fields = DecodeBlock("TimeTick", tick);
  EXPECT_EQ(fields["time"], "2026-12-31 23:59:58");
}

TEST(Records, CallResultsTellTheirThreeFormsApart) {
  // The 20-byte result.
  auto plain = DecodeBlock("CallResults", WithNumber(20, "+79001234567", 3));
  EXPECT_EQ(plain["number"], "+79001234567");
  EXPECT_EQ(plain["code"], 3);
  // Only the value in the head becomes "code"; a head with nothing after it gives no "text" field.
  EXPECT_FALSE(plain.contains("text"));

  // A call data record whose received bytes hold a zero of their own.
  Bytes data = WithNumber(20, "+380441234567", 6);
  // The sent text and its zero come right after the head. The received bytes follow, and the
  // block's last zero ends them, so "received_hex" keeps the inner zero and covers 5 bytes.
  Append(data, std::string_view("#STATE\0", 7));
  Append(data, std::string_view("OK\0\x01\xC0\0", 6));
  auto call = DecodeBlock("CallResults", data);
  EXPECT_EQ(call["code"], 6);
  EXPECT_EQ(call["text"], "#STATE");
  EXPECT_EQ(call["received_hex"], "4f4b0001c0");
  EXPECT_EQ(call["received"], std::string("OK\0\x01\xD0\x90", 6));  // 0xC0 is Cyrillic A

  // A history record of 24 segments: 69142 bytes.
  Bytes history = WithNumber(20, "+79001234567", 9);
  history.push_back(0);
  Append(history, std::string(2 * 24 * 1440, 'A'));
  history.push_back(0);
  ASSERT_EQ(history.size(), 69142u);
  auto hist = DecodeBlock("CallResults", history);
  EXPECT_EQ(hist["segments"], 24);
  EXPECT_EQ(hist["history"].get<std::string>().size(), 69120u);
}

TEST(Records, SmsRecordsDecode) {
  // An SMS is 220 bytes, and the head's 32-bit value carries its time as calendar seconds.
  Bytes sms = WithNumber(220, "+79005556677", common::ToCalendarSeconds({24, 2, 29, 8, 5, 0}));
  common::PackedWriter w(sms);
  w.SetU8(20, 5);
  w.SetZeroText(21, 199, "\xCF\xF0\xE8\xE2\xE5\xF2");  // "Привет" in Windows-1251
  auto got = DecodeBlock("SMSData", sms);
  EXPECT_EQ(got["number"], "+79005556677");
  EXPECT_EQ(got["time"], "2024-02-29 08:05:00");
  EXPECT_EQ(got["text"], "Привет");

  // A send result is the head followed by zero-terminated text.
  Bytes sent = WithNumber(20, "+79005556677", 0);
  Append(sent, std::string_view("test\0", 5));
  EXPECT_EQ(DecodeBlock("SendResults", sent)["text"], "test");
}

TEST(Records, ShortOrMalformedRecordsGiveAnErrorNotACrash) {
  // Each block is too short for its name or lacks a required zero. The lambda case appends "abc"
  // without its zero, so the single zero at the end cannot end both the sent text and the block.
  const std::vector<std::pair<std::string, Bytes>> cases = {
      {"TimeTick", Bytes(3)},
      {"Connection", Bytes(19)},
      {"CallResults", Bytes(5)},
      {"CallResults", Bytes(25, 'x')},  // no final zero
      {"CallResults",
       [] {  // sent text without its zero
         Bytes b = WithNumber(20, "+7", 6);
         Append(b, "abc");
         b.push_back(0);
         return b;
       }()},
      {"SMSData", Bytes(219)},
      {"SendResults", Bytes(20)},
  };
  for (const auto& [name, block] : cases) {
    SCOPED_TRACE(name + " of " + std::to_string(block.size()) + " bytes");
    const auto fields = DecodeBlock(name, block);
    // ASSERT stops at the first case that gives no error, and SCOPED_TRACE names that case by
    // block name and size.
    ASSERT_TRUE(fields.contains("error"));
  }
  // An undecoded name is not an error: the result is null.
  EXPECT_TRUE(DecodeBlock("AddStation", Bytes(10)).is_null());
}

}  // namespace
}  // namespace monitorsim
