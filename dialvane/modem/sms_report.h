#pragma once
// How the inbox job reports the listed messages: the order (oldest first), the line of
// each in the job log with the closing total, and the send time the monitor receives.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "dialvane/modem/sms_listing.h"

namespace dialvane {

// Positions in the message table, oldest message first.
struct MessageOrder {
  std::array<std::size_t, MessageTable::kCapacity> index{};
  std::size_t count = 0;
};

// A selection sort over the good entries in listing order: each position takes the
// oldest entry of those from it to the end, a later one only when it is strictly
// older, by a swap. Messages of the same time may therefore come out in another order
// than they were listed (A, B of one time and an older C give C, B, A); the monitor
// has always received them so.
MessageOrder OldestFirst(const MessageTable& table);

// "\n\nMessage  from  +<number>  (  was sent  dd/mm/yy  hh:mm:ss  ):  <text>" with the
// local send time. A time that has no calendar fields is fatal.
std::string MessageLogLine(const SmsMessage& message);

// "\n\nTotal (<count>) messages."
std::string TotalLine(std::size_t good);

// The local send time as the monitor counts time: calendar seconds of the two-digit
// year, every month of 31 days. The SMS record (SmsRecord in the monitor reports)
// carries it. A time that has no calendar fields is fatal.
std::uint32_t SendTimeCount(const SmsMessage& message);

}  // namespace dialvane
