/*
 * Builds what the inbox and send jobs pass on about SMS messages: an oldest-first order over the
 * good table entries, each message's job log line and the closing total, the fixed-size packed
 * record of a received message, and the variable-size record of a sent one. The log line and the
 * received record both turn the local send time into calendar fields through LocalFields, which
 * ends the program when there are none. Both records write a number through NumberText into a
 * short-string field of kNumberCapacity bytes at offset 0. OldestFirst reorders positions only and
 * leaves the table untouched.
 */
#include "dialvane/modem/sms_records.h"

#include <cinttypes>
#include <cstdio>
#include <utility>

#include "common/calendar_seconds.h"
#include "common/fatal.h"
#include "common/packed_record.h"
#include "dialvane/modem/file_time.h"

namespace dialvane {
namespace {

// A number's field holds "+" and up to 14 digits. A 14-digit number fills all 15
// bytes, so its text has no terminating zero inside the field; the length byte in
// front of it says where it ends.
constexpr std::size_t kNumberCapacity = 15;

// 24 bytes hold "+", the at most 20 digits of a 64-bit value and the terminating zero, so the text
// is never cut and snprintf's return is its exact length. No leading zeros are added: 12345 gives
// "+12345".
std::string NumberText(std::uint64_t number) {
  char text[24];
  const int length = std::snprintf(text, sizeof text, "+%" PRIu64, number);
  return std::string(text, static_cast<std::size_t>(length));
}

// Converts the message's local file time to calendar fields. An empty result ends the program, so
// callers never see missing fields.
CalendarFields LocalFields(const SmsMessage& message) {
  const auto fields = FieldsFromFileTime(message.sent_local);
  if (!fields) common::Fatal("PrintMessageList() failure #1");
  return *fields;
}

}  // namespace

MessageOrder OldestFirst(const MessageTable& table) {
  MessageOrder order;
  // Only the first `good` entries take part; with good at 0 the order is empty and no loop runs.
  order.count = table.good;
  for (std::size_t i = 0; i < order.count; ++i)
    order.index[i] = i;
  // Writing i + 1 < count rather than i < count - 1 keeps a count of 0 from wrapping the unsigned
  // subtraction.
  for (std::size_t i = 0; i + 1 < order.count; ++i) {
    std::size_t oldest = i;
    for (std::size_t j = i + 1; j < order.count; ++j)
      if (table.entries[order.index[j]].sent_local < table.entries[order.index[oldest]].sent_local)
        oldest = j;
    std::swap(order.index[i], order.index[oldest]);
  }
  return order;
}

std::string MessageLogLine(const SmsMessage& message) {
  const CalendarFields t = LocalFields(message);
  char head[128];
  // %011 pads the sender to at least 11 digits with leading zeros, so 4412345 shows as
  // +00004412345; the year keeps two digits, so 2024 gives 24.
  const int length = std::snprintf(
      head, sizeof head,
      "\n\nMessage  from  +%011" PRIu64 "  (  was sent  %02d/%02d/%02d  %02d:%02d:%02d  ):  ",
      message.sender, t.day, t.month, t.year % 100, t.hour, t.minute, t.second);
  std::string line(head, static_cast<std::size_t>(length));
  line += message.Text();
  return line;
}

std::string TotalLine(std::size_t good) {
  char text[48];
  const int length = std::snprintf(text, sizeof text, "\n\nTotal (%lu) messages.",
                                   static_cast<unsigned long>(good));
  return std::string(text, static_cast<std::size_t>(length));
}

std::array<std::uint8_t, kSmsRecordSize> SmsRecord(const SmsMessage& message) {
  std::array<std::uint8_t, kSmsRecordSize> record{};
  common::PackedWriter writer(record);
  // The length byte and 15 text bytes fill offsets 0 to 15.
  writer.SetShortString(0, kNumberCapacity, NumberText(message.sender));
  const CalendarFields t = LocalFields(message);
  // Offset 16 takes the local send time as 32-bit calendar seconds of the two-digit year, between
  // the number field and the text at 20.
  writer.SetU32(
      16, common::ToCalendarSeconds({t.year % 100, t.month, t.day, t.hour, t.minute, t.second}));
  // The text is cut to 198 characters before it goes into the 199-byte field, which leaves room
  // for the closing zero; a 250-character text keeps its first 198.
  writer.SetShortString(20, kSmsRecordMaxText + 1, message.Text().substr(0, kSmsRecordMaxText));
  return record;
}

// The size is exact: 16 bytes of number field, 4 of zero time, then the text and its zero byte. A
// 10-character text gives 31 bytes.
std::vector<std::uint8_t> SentSmsRecord(std::uint64_t destination, std::string_view text) {
  std::vector<std::uint8_t> record(21 + text.size());
  common::PackedWriter writer(record);
  writer.SetShortString(0, kNumberCapacity, NumberText(destination));
  writer.SetU32(16, 0);
  writer.SetZeroText(20, text.size() + 1, text);
  return record;
}

}  // namespace dialvane
