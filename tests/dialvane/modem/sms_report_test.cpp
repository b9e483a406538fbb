// The report order of the listed messages, their job-log lines and their send times,
// and what reaches the monitor's records from a listing.

#include "dialvane/modem/sms_report.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/calendar_seconds.h"
#include "common/packed_record.h"
#include "dialvane/core/monitor_reports.h"
#include "dialvane/modem/file_time.h"
#include "tests/dialvane/modem/text_listing_source.h"

namespace dialvane {
namespace {

SmsMessage Message(std::uint64_t sender, const LocalTime& local, std::string_view text) {
  SmsMessage m;
  m.sender = sender;
  m.sent_local = *FileTimeFromFields(local);
  text.copy(m.text.data(), text.size());
  m.text[text.size()] = '\0';
  m.text_length = text.size();
  return m;
}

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

TEST(SmsSendTime, TheLocalTimeInCalendarSeconds) {
  const SmsMessage m = Message(79001234567, {2026, 3, 1, 7, 5, 9}, "x");
  EXPECT_EQ(SendTimeCount(m), ((((26u * 12 + 2) * 31 + 0) * 24 + 7) * 60 + 5) * 60 + 9);
  // Only the year within its century counts.
  EXPECT_EQ(SendTimeCount(Message(79001234567, {2100, 1, 1, 0, 0, 0}, "x")), 0u);
}

TEST(SmsSendTimeDeathTest, ATimeWithoutCalendarFieldsIsFatal) {
  SmsMessage m = Message(79001234567, {2026, 3, 1, 7, 5, 9}, "x");
  m.sent_local = -1;
  EXPECT_EXIT(SendTimeCount(m), ::testing::ExitedWithCode(1), "PrintMessageList\\(\\) failure #1");
  EXPECT_EXIT(MessageLogLine(m), ::testing::ExitedWithCode(1), "PrintMessageList\\(\\) failure #1");
}

std::optional<std::int64_t> Utc(std::int64_t utc) {
  return utc;
}

// From the modem's listing to what the monitor receives: three messages listed as A, B,
// C, where A and B were sent at one time and C before them, the last one 200
// characters long.
TEST(SmsInboxReport, FromTheListingToTheMonitorsRecordsAndTheJobLog) {
  std::string long_hex;
  for (int i = 0; i < 200; ++i)
    long_hex += i < 199 ? "43" : "5A";
  const std::string wire =
      "\r\n+CMGL: 1,\"REC UNREAD\",\"+79001111111\",,\"26/03/01,12:00:00+00\",145,1\r\n41\r\n"
      "\r\n+CMGL: 2,\"REC UNREAD\",\"+79002222222\",,\"26/03/01,12:00:00+00\",145,1\r\n42\r\n"
      "\r\n+CMGL: 3,\"REC UNREAD\",\"+79003333333\",,\"26/03/01,11:59:59+00\",145,200\r\n" +
      long_hex + "\r\n\r\n+CPMS: \"SM\",3,10,\"SM\",3,10,\"SM\",3,10\r\n\r\nOK\r\n";
  MessageTable table;
  TextListingSource source(wire);
  ASSERT_EQ(ReadMessageList(source, Utc, table), ListingEnd::kComplete);
  ASSERT_EQ(table.good, 3u);
  const MessageOrder order = OldestFirst(table);
  ASSERT_EQ(order.count, 3u);
  std::string senders;
  for (std::size_t i = 0; i < order.count; ++i)
    senders += std::to_string(table.entries[order.index[i]].sender % 10);
  EXPECT_EQ(senders, "321") << "C, B, A";

  const SmsMessage& c = table.entries[order.index[0]];
  EXPECT_EQ(c.text_length, 200u) << "stored whole";
  EXPECT_EQ(MessageLogLine(c),
            "\n\nMessage  from  +79003333333  (  was sent  01/03/26  11:59:59  ):  " +
                std::string(199, 'C') + "Z");
  const std::vector<std::uint8_t> record = SmsRecord(c.sender, SendTimeCount(c), c.Text());
  ASSERT_EQ(record.size(), 220u);
  EXPECT_EQ(common::PackedReader(record).GetU32(16),
            common::ToCalendarSeconds({26, 3, 1, 11, 59, 59}));
  EXPECT_EQ(record[20], 198u);
  EXPECT_EQ(std::string(record.begin() + 21, record.begin() + 219), std::string(198, 'C'));
  EXPECT_EQ(record[219], 0u);
}

}  // namespace
}  // namespace dialvane
