// The report order of the listed messages, their job-log lines and the records that
// carry them and a sent message to the monitor, byte for byte.

#include "dialvane/modem/sms_records.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/calendar_seconds.h"
#include "common/packed_record.h"
#include "dialvane/modem/file_time.h"

namespace dialvane {
namespace {

// Builds a stored message from local calendar fields; the fields must form a time
// FileTimeFromFields accepts, since its result is dereferenced unchecked, and the text must leave
// room for the terminating zero.
SmsMessage Message(std::uint64_t sender, const CalendarFields& local, std::string_view text) {
  SmsMessage m;
  m.sender = sender;
  m.sent_local = *FileTimeFromFields(local);
  text.copy(m.text.data(), text.size());
  m.text[text.size()] = '\0';
  m.text_length = text.size();
  return m;
}

// Every test text is one letter, so the texts joined in OldestFirst order spell that order, "CBA"
// meaning the third listed comes first.
std::string Order(const MessageTable& table) {
  const MessageOrder order = OldestFirst(table);
  std::string names;
  for (std::size_t i = 0; i < order.count; ++i)
    names += table.entries[order.index[i]].Text();
  return names;
}

TEST(SmsReportOrder, OldestFirstByASelectionSortOverTheListingOrder) {
  struct Row {
    const char* name;
    std::vector<std::pair<char, int>> listed;  // text and minute of the send time
    const char* reported;
  };
  // In the last row the first pass picks B, because C is only equal, and swaps it with A, giving B
  // A C D; the second picks C from A C D, giving B C A D; the third picks D over A, giving B C D
  // A.
  const Row rows[] = {
      {"nothing", {}, ""},
      {"one", {{'A', 5}}, "A"},
      {"already in order", {{'A', 1}, {'B', 2}, {'C', 3}}, "ABC"},
      {"newest first", {{'A', 3}, {'B', 2}, {'C', 1}}, "CBA"},
      // A and B were sent at the same time, C before them: the swap that brings C to
      // the front puts A behind B.
      {"A, B of one time and an older C", {{'A', 2}, {'B', 2}, {'C', 1}}, "CBA"},
      {"all of one time keep the listing order", {{'A', 2}, {'B', 2}, {'C', 2}}, "ABC"},
      {"equal times, a later one is taken only when strictly older",
       {{'A', 5}, {'B', 1}, {'C', 1}, {'D', 3}},
       "BCDA"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MessageTable table;
    // table.good serves as the fill index, so it ends as the number of listed messages.
    for (const auto& [name, minute] : row.listed)
      table.entries[table.good++] =
          Message(79001234567, {2026, 3, 1, 12, minute, 0}, std::string(1, name));
    EXPECT_EQ(Order(table), row.reported);
  }
}

TEST(SmsReportOrder, AFullTableIsSortedWhole) {
  MessageTable table;
  for (std::size_t i = 0; i < MessageTable::kCapacity; ++i)
    table.entries[table.good++] = Message(79001234567, {2026, 3, 1, 12, 0, 0}, "x");
  // Newest first, one second apart.
  for (std::size_t i = 0; i < MessageTable::kCapacity; ++i)
    table.entries[i].sent_local +=
        static_cast<std::int64_t>(MessageTable::kCapacity - i) * kFileTimeUnitsPerSecond;
  const MessageOrder order = OldestFirst(table);
  ASSERT_EQ(order.count, MessageTable::kCapacity);
  for (std::size_t i = 0; i < order.count; ++i)
    EXPECT_EQ(order.index[i], MessageTable::kCapacity - 1 - i);
}

// The log line shows the sender with its plus sign and the date day first with a two-digit year;
// the total line prints the count as given.
TEST(SmsJobLog, TheLineOfEachMessageAndTheTotal) {
  EXPECT_EQ(MessageLogLine(Message(79001234567, {2026, 3, 1, 7, 5, 9}, "Alarm 1")),
            "\n\nMessage  from  +79001234567  (  was sent  01/03/26  07:05:09  ):  Alarm 1");
  EXPECT_EQ(MessageLogLine(Message(99999999999999, {2031, 12, 24, 23, 59, 59}, "")),
            "\n\nMessage  from  +99999999999999  (  was sent  24/12/31  23:59:59  ):  ");
  // The whole text, not only what fits the record; a "%" is text, not a format.
  const std::string long_text = std::string(230, 'q') + "%s%n";
  EXPECT_EQ(MessageLogLine(Message(79001234567, {2026, 3, 1, 7, 5, 9}, long_text)),
            "\n\nMessage  from  +79001234567  (  was sent  01/03/26  07:05:09  ):  " + long_text);
  EXPECT_EQ(TotalLine(0), "\n\nTotal (0) messages.");
  EXPECT_EQ(TotalLine(128), "\n\nTotal (128) messages.");
}

// The 220-byte layout: byte 0 the length of the sender text with its plus, bytes 1 to 15 that text
// zero-padded, bytes 16 to 19 the send time in calendar seconds, byte 20 the text length, the text
// from byte 21 and zeros after it.
TEST(SmsRecord, TheTwoHundredTwentyBytesOfAReceivedMessage) {
  const SmsMessage m = Message(79001234567, {2026, 3, 1, 7, 5, 9}, "Alarm 1");
  const auto record = SmsRecord(m);
  ASSERT_EQ(record.size(), 220u);
  const common::PackedReader r(record);
  EXPECT_EQ(r.GetU8(0), 12u);
  EXPECT_EQ(r.GetZeroText(1, 15), "+79001234567");
  EXPECT_EQ(r.GetU32(16), common::ToCalendarSeconds({26, 3, 1, 7, 5, 9}));
  // The calendar seconds count every month as 31 days from the two-digit year: year 26, month
  // index 2, day index 0, giving 841043109 for 2026-03-01 07:05:09.
  EXPECT_EQ(r.GetU32(16), ((((26u * 12 + 2) * 31 + 0) * 24 + 7) * 60 + 5) * 60 + 9);
  EXPECT_EQ(r.GetU8(20), 7u);
  EXPECT_EQ(r.GetZeroText(21, 199), "Alarm 1");
  for (std::size_t i = 21 + 7; i < 220; ++i)
    EXPECT_EQ(record[i], 0) << "byte " << i;
  for (std::size_t i = 1 + 12; i < 16; ++i)
    EXPECT_EQ(record[i], 0) << "byte " << i;
}

// Only bytes 21 to 218 hold text, so the length byte says 198 and byte 219 stays zero even for a
// 200-character message.
TEST(SmsRecord, ATwoHundredCharacterTextReachesTheMonitorAsItsFirst198) {
  std::string text;
  for (int i = 0; i < 200; ++i)
    text += static_cast<char>('a' + i % 26);
  const auto record = SmsRecord(Message(79001234567, {2026, 3, 1, 7, 5, 9}, text));
  EXPECT_EQ(record[20], 198u);
  EXPECT_EQ(std::string(record.begin() + 21, record.begin() + 219), text.substr(0, 198));
  EXPECT_EQ(record[219], 0u) << "the last byte is always zero";
}

// A plus and 14 digits take all 15 bytes of the number field with no zero after them, and the time
// at byte 16 must still read back unchanged.
TEST(SmsRecord, AFourteenDigitNumberFillsItsFieldAndLeavesTheTimeWhole) {
  const auto record = SmsRecord(Message(99999999999999, {2026, 3, 1, 7, 5, 9}, "x"));
  EXPECT_EQ(record[0], 15u);
  EXPECT_EQ(std::string(record.begin() + 1, record.begin() + 16), "+99999999999999");
  EXPECT_EQ(common::PackedReader(record).GetU32(16),
            common::ToCalendarSeconds({26, 3, 1, 7, 5, 9}));
}

// A sent record is the same 20-byte head with a zero time, then the text and one zero, so its size
// is 21 plus the text length: 28 for "Status?", 181 for 160 characters, 21 for none.
TEST(SentSmsRecord, TheNumberAZeroAndTheTextAsSent) {
  const auto record = SentSmsRecord(79001234567, "Status?");
  ASSERT_EQ(record.size(), 21u + 7u);
  const common::PackedReader r(record);
  EXPECT_EQ(r.GetU8(0), 12u);
  EXPECT_EQ(r.GetZeroText(1, 15), "+79001234567");
  for (std::size_t i = 13; i < 16; ++i)
    EXPECT_EQ(record[i], 0) << "byte " << i;
  EXPECT_EQ(r.GetU32(16), 0u);
  EXPECT_EQ(std::string(record.begin() + 20, record.end()), std::string("Status?\0", 8));

  const auto longest = SentSmsRecord(99999999999999, std::string(160, 'z'));
  ASSERT_EQ(longest.size(), 181u);
  EXPECT_EQ(longest[0], 15u);
  EXPECT_EQ(std::string(longest.begin() + 1, longest.begin() + 16), "+99999999999999");
  EXPECT_EQ(common::PackedReader(longest).GetU32(16), 0u);
  EXPECT_EQ(longest[180], 0u);

  const auto empty = SentSmsRecord(79001234567, "");
  ASSERT_EQ(empty.size(), 21u);
  EXPECT_EQ(empty[20], 0u);
}

}  // namespace
}  // namespace dialvane
