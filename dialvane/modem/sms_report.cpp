/*
 * Produces what the inbox job reports about the listed messages: an oldest-first order of table
 * positions, each message's job log line with a total line after them, and the send time as the
 * monitor counts it. All use of the time goes through LocalFields, which ends the program when the
 * local file time yields no calendar fields. OldestFirst reorders positions only and leaves the
 * table alone.
 */
#include "dialvane/modem/sms_report.h"

#include <cinttypes>
#include <cstdio>
#include <utility>

#include "common/fatal.h"
#include "dialvane/modem/file_time.h"

namespace dialvane {
namespace {

LocalTime LocalFields(const SmsMessage& message) {
  const auto fields = FieldsFromFileTime(message.sent_local);
  if (!fields) common::Fatal("PrintMessageList() failure #1");
  return *fields;
}

}  // namespace

MessageOrder OldestFirst(const MessageTable& table) {
  MessageOrder order;
  order.count = table.good;
  for (std::size_t i = 0; i < order.count; ++i)
    order.index[i] = i;
  // Comparing i + 1 < count keeps an empty order from wrapping the unsigned count.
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
  const LocalTime t = LocalFields(message);
  char head[128];
  // %011 pads the sender to 11 digits, so 4412345 becomes +00004412345.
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

// Passes the same fatal check as the log line before TimeTickCount converts the fields.
std::uint32_t SendTimeCount(const SmsMessage& message) {
  return TimeTickCount(LocalFields(message));
}

}  // namespace dialvane
