/*
 * Builds the byte records the driver sends to the monitor and delivers them under their report
 * names. Each station record starts zero-filled, PutNumberAndValue writes its 20-byte head through
 * a PackedWriter, and the builders then append their tails, each ending in a zero.
 * MonitorReports::Send hands a block to the sink when one was given, and otherwise to the monitor
 * link, skipping the link when no monitor is present. Each named method pairs one report name with
 * one builder, and some drop the report when its request or station number is 0.
 */
#include "dialvane/core/monitor_reports.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "common/fatal.h"
#include "common/packed_record.h"

namespace dialvane {
namespace {

// These are the offsets of the 20-byte head and of the SMS text; the SMS text field is 220 - 21 =
// 199 bytes.
constexpr size_t kNumberLengthOffset = 0;
constexpr size_t kNumberTextOffset = 1;
constexpr size_t kValueOffset = 16;
constexpr size_t kSmsTextLengthOffset = 20;
constexpr size_t kSmsTextOffset = 21;
constexpr size_t kSmsTextFieldSize = kSmsRecordSize - kSmsTextOffset;

// Views the text as bytes without copying it, for PackedWriter and Append.
std::span<const uint8_t> BytesOf(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The record must come zero-filled: the rest of the number field stays zero, so
// the bytes after a short number are the same every time.
void PutNumberAndValue(std::vector<uint8_t>& record, uint64_t number, uint32_t value) {
  // There is room for "+", the 20 digits of the largest 64-bit number and the terminator, so
  // snprintf never cuts the text.
  char text[32];
  const int printed =
      std::snprintf(text, sizeof text, "+%llu", static_cast<unsigned long long>(number));
  // "+" and 14 digits fill the field exactly. Longer numbers never come from the
  // command language; they are cut to the field rather than run into the value.
  const size_t length = std::min(static_cast<size_t>(printed), kNumberFieldSize);
  common::PackedWriter w(record);
  // For example, number 79161234567 prints as "+79161234567", so the length byte is 12, the text
  // fills bytes 1-12, and bytes 13-15 keep their zeros.
  w.SetU8(kNumberLengthOffset, static_cast<uint8_t>(length));
  w.SetBytes(kNumberTextOffset, BytesOf(std::string_view(text, length)));
  w.SetU32(kValueOffset, value);
}

void Append(std::vector<uint8_t>& record, std::span<const uint8_t> bytes) {
  record.insert(record.end(), bytes.begin(), bytes.end());
}

}  // namespace

std::vector<uint8_t> TimeTickRecord(uint32_t count) {
  std::vector<uint8_t> record(4);
  common::PackedWriter(record).SetU32(0, count);
  return record;
}

std::vector<uint8_t> CallResultRecord(uint64_t number, uint32_t value) {
  // The vector starts zero-filled, as PutNumberAndValue requires.
  std::vector<uint8_t> record(kCallResultRecordSize);
  PutNumberAndValue(record, number, value);
  return record;
}

std::vector<uint8_t> CallDataRecord(uint64_t number, uint32_t code, std::string_view data_text,
                                    std::span<const uint8_t> received) {
  // When the text holds no zero, find gives npos and substr keeps the whole text.
  data_text = data_text.substr(0, data_text.find('\0'));
  std::vector<uint8_t> record(kCallResultRecordSize);
  // Reserves the exact final size (head, text, zero, received bytes, zero) so that the appends
  // below never reallocate.
  record.reserve(kCallResultRecordSize + data_text.size() + 1 + received.size() + 1);
  PutNumberAndValue(record, number, code);
  Append(record, BytesOf(data_text));
  record.push_back(0);
  Append(record, received);
  record.push_back(0);
  return record;
}

std::vector<uint8_t> HistoryRecord(uint64_t number, std::span<const uint8_t> history) {
  // Each printed word takes two bytes, so a trailing single byte cannot be printed and ends the
  // program.
  if (history.size() % 2 != 0) common::Fatal("HistoryRecord() failure: odd history size");
  static const char kDigits[] = "0123456789ABCDEF";
  // The extra zero byte after the head is the empty data text.
  std::vector<uint8_t> record(kCallResultRecordSize + 1);
  record.reserve(kCallResultRecordSize + 1 + 2 * history.size() + 1);
  PutNumberAndValue(record, number, kCodeHistoryComplete);
  // Each word is printed as a number, so its high byte comes first in the text.
  for (size_t i = 0; i < history.size(); i += 2) {
    // Takes the low byte first: bytes 0x34, 0x12 make the word 0x1234, which is printed as "1234".
    const unsigned word = history[i] | (history[i + 1] << 8);
    // Shifts of 12, 8, 4 and 0 take the four nibbles from the highest down.
    for (int shift = 12; shift >= 0; shift -= 4)
      record.push_back(static_cast<uint8_t>(kDigits[(word >> shift) & 0xF]));
  }
  record.push_back(0);
  return record;
}

std::vector<uint8_t> SmsRecord(uint64_t sender, uint32_t send_time, std::string_view text) {
  std::vector<uint8_t> record(kSmsRecordSize);
  PutNumberAndValue(record, sender, send_time);
  common::PackedWriter w(record);
  // At most 198 bytes go in, which leaves room for a closing zero in the 199-byte field; a
  // 250-byte text is sent as its first 198 bytes.
  const size_t length = std::min(text.size(), kSmsRecordTextLimit);
  w.SetU8(kSmsTextLengthOffset, static_cast<uint8_t>(length));
  w.SetZeroText(kSmsTextOffset, kSmsTextFieldSize, text.substr(0, length));
  return record;
}

std::vector<uint8_t> SentSmsRecord(uint64_t destination, std::string_view text) {
  std::vector<uint8_t> record(kCallResultRecordSize);
  record.reserve(kCallResultRecordSize + text.size() + 1);
  PutNumberAndValue(record, destination, 0);
  Append(record, BytesOf(text));
  record.push_back(0);
  return record;
}

MonitorReports::MonitorReports(const monitorlink::MonitorLink& link,
                               const monitorlink::MessageNumbers& numbers)
    : link_(&link), numbers_(&numbers) {
  // A table whose size differs from the driver's list of names is refused here, before any report
  // is sent.
  if (numbers_->size() != monitorlink::kDriverNameCount) {
    common::Fatal("MonitorReports() failure: not the driver's table of message names");
  }
}

MonitorReports::MonitorReports(Sink sink) : sink_(std::move(sink)) {}

void MonitorReports::Send(monitorlink::DriverName name, std::span<const uint8_t> block,
                          uint32_t wparam) const {
  // A sink takes every report, without checking for a monitor.
  if (sink_) {
    sink_(name, block, wparam);
    return;
  }
  if (!link_->has_monitor()) return;
  // Whether the monitor took the block or not, the job goes on.
  link_->SendToMonitor(numbers_->number(name), block, wparam);
}

void MonitorReports::Send(const char* name, std::span<const uint8_t> block) const {
  // Searches the driver's names in order; the index found is used as the DriverName, so
  // kDriverNames must list the names in that enum's order.
  for (size_t i = 0; i < monitorlink::kDriverNameCount; ++i) {
    if (monitorlink::kDriverNames[i].name == name) {
      Send(static_cast<monitorlink::DriverName>(i), block);
      return;
    }
  }
  const std::string text =
      "SendToMonitor() failure: unknown message name \"" + std::string(name) + "\"";
  common::Fatal(text.c_str());
}

void MonitorReports::TimeTick(uint32_t count) const {
  Send(monitorlink::kTimeTick, TimeTickRecord(count));
}

void MonitorReports::Connection(uint64_t number, uint32_t request) const {
  if (request == 0) return;
  Send(monitorlink::kConnection, CallResultRecord(number, request));
}

void MonitorReports::Exchange(uint64_t number, uint32_t request) const {
  if (request == 0) return;
  Send(monitorlink::kExchange, CallResultRecord(number, request));
}

void MonitorReports::CallResult(uint64_t number, uint32_t code) const {
  if (number == 0) return;
  Send(monitorlink::kCallResults, CallResultRecord(number, code));
}

void MonitorReports::CallData(uint64_t number, uint32_t code, std::string_view data_text,
                              std::span<const uint8_t> received) const {
  Send(monitorlink::kCallResults, CallDataRecord(number, code, data_text, received));
}

void MonitorReports::History(uint64_t number, std::span<const uint8_t> history) const {
  // Up to 138 KB of text: not built when nobody would receive it.
  if (!HasMonitor()) return;
  // With a sink, link_ is null and HasMonitor is true, so the record is always built for the sink.
  Send(monitorlink::kCallResults, HistoryRecord(number, history));
}

void MonitorReports::SmsData(uint64_t sender, uint32_t send_time, std::string_view text) const {
  Send(monitorlink::kSmsData, SmsRecord(sender, send_time, text));
}

void MonitorReports::SendResults(uint64_t destination, std::string_view text) const {
  Send(monitorlink::kSendResults, SentSmsRecord(destination, text));
}

// Status reports carry an empty block; only the name matters.
void MonitorReports::ModemStatusOk() const {
  Send(monitorlink::kModemStatusOk, {});
}

void MonitorReports::ModemStatusError() const {
  Send(monitorlink::kModemStatusError, {});
}

void MonitorReports::SmsGettingWarning() const {
  Send(monitorlink::kSmsGettingWarning, {});
}

void MonitorReports::SmsGettingError() const {
  Send(monitorlink::kSmsGettingError, {});
}

void MonitorReports::ExitRequest(uint32_t wparam) const {
  Send(monitorlink::kDriverExitRequest, {}, wparam);
}

void MonitorReports::ExitReady() const {
  Send(monitorlink::kDriverExitReady, {});
}

}  // namespace dialvane
