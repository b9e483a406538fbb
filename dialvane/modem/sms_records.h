#pragma once
// What the inbox job and the send job hand on: the order in which the listed messages
// are reported, their lines in the job log, the SMS record each one travels in to the
// monitor, and the record of a sent message.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// The 220-byte record of one received message: the sender as a short string
// "+<digits>" (length byte, 15 bytes), the local send time in calendar seconds, and the
// text as a short string of at most 198 characters in a 199-byte field that always
// ends with a zero byte.
inline constexpr std::size_t kSmsRecordSize = 220;
inline constexpr std::size_t kSmsRecordMaxText = 198;
std::array<std::uint8_t, kSmsRecordSize> SmsRecord(const SmsMessage& message);

// The record of a message the modem accepted: the destination as a short string
// "+<digits>" (length byte, 15 bytes), a 32-bit zero, then the text and a zero byte;
// 21 bytes plus the text.
std::vector<std::uint8_t> SentSmsRecord(std::uint64_t destination, std::string_view text);

}  // namespace dialvane
