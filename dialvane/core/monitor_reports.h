#pragma once
// What the driver tells the monitor about its work: the records its jobs send, built
// byte for byte (packed, little-endian), and the named reports that carry them.
//
// Every record that names a station opens with the same 20 bytes:
//   offset 0   1 byte   length of the number text
//   offset 1  15 bytes  "+<digits>", zero-terminated when there is room, zero-filled
//   offset 16  4 bytes  a 32-bit value (result code, request number, send time or 0)
// A number of 14 digits fills the whole text field, so it has no terminating zero
// there; the length byte still tells where it ends.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "dialvane/core/call_result_code.h"
#include "monitorlink/link.h"
#include "monitorlink/names.h"

namespace dialvane {

inline constexpr size_t kCallResultRecordSize = 20;
inline constexpr size_t kNumberFieldSize = 15;
inline constexpr size_t kSmsRecordSize = 220;
// The SMS record's text field holds 199 bytes, the last of them always zero.
inline constexpr size_t kSmsRecordTextLimit = 198;

// 4 bytes: the calendar-seconds count of the job log record that starts.
std::vector<uint8_t> TimeTickRecord(uint32_t count);

// 20 bytes: the number and `value` (a result code, or the current request number).
std::vector<uint8_t> CallResultRecord(uint64_t number, uint32_t value);

// The 20 bytes with the receive phase's code, the data text as written in the command
// and its zero, the received bytes (zeros among them allowed) and a final zero. The
// text ends at its first zero byte, if it holds one, so the receiver can find where
// the received bytes begin.
std::vector<uint8_t> CallDataRecord(uint64_t number, uint32_t code, std::string_view data_text,
                                    std::span<const uint8_t> received);

// The 20 bytes with code 9, an empty data text (one zero byte), then every 16-bit
// little-endian word of `history` as four upper-case hexadecimal digits, and a final
// zero. `history` is whole segments, so its size is even; an odd size is fatal.
std::vector<uint8_t> HistoryRecord(uint64_t number, std::span<const uint8_t> history);

// 220 bytes: the sender, the send time in calendar seconds, the text's length byte
// and the text in a 199-byte field, cut to 198 bytes so the field ends with a zero.
std::vector<uint8_t> SmsRecord(uint64_t sender, uint32_t send_time, std::string_view text);

// 21 bytes plus the text: the destination, the value 0, the text as sent and a zero.
std::vector<uint8_t> SentSmsRecord(uint64_t destination, std::string_view text);

// Sends the driver's reports to the monitor. Sending is synchronous: a call returns
// once the monitor has taken the block. Nothing is sent when the driver runs without
// a monitor; a block the monitor does not take (gone, no answer within the link's
// time-out) is dropped, and the caller carries on. Safe to use from several threads.
class MonitorReports {
 public:
  // `numbers` is the driver's table (monitorlink::kDriverNames); both must outlive
  // this object.
  MonitorReports(const monitorlink::MonitorLink& link, const monitorlink::MessageNumbers& numbers);
  // Hands every report to `sink` instead, as if a monitor were there: for tools and
  // tests that watch what the jobs report.
  using Sink = std::function<void(monitorlink::DriverName name, std::span<const uint8_t> block,
                                  uint32_t wparam)>;
  explicit MonitorReports(Sink sink);

  void Send(monitorlink::DriverName name, std::span<const uint8_t> block,
            uint32_t wparam = 0) const;
  // The same by the name's text; a name the driver does not register is fatal. The jobs
  // use the typed calls below.
  void Send(const char* name, std::span<const uint8_t> block) const;

  void TimeTick(uint32_t count) const;
  // The call result record with the command's request number; nothing is sent when that
  // number is 0 (the command asked for no progress reports).
  void Connection(uint64_t number, uint32_t request) const;
  void Exchange(uint64_t number, uint32_t request) const;
  // The 20-byte CallResults record; nothing is sent for station number 0.
  void CallResult(uint64_t number, uint32_t code) const;
  void CallData(uint64_t number, uint32_t code, std::string_view data_text,
                std::span<const uint8_t> received) const;
  void History(uint64_t number, std::span<const uint8_t> history) const;
  void SmsData(uint64_t sender, uint32_t send_time, std::string_view text) const;
  void SendResults(uint64_t destination, std::string_view text) const;
  void ModemStatusOk() const;
  void ModemStatusError() const;
  void SmsGettingWarning() const;
  void SmsGettingError() const;
  // `wparam` is 1 from the Exit menu command, 0 when the window is closed.
  void ExitRequest(uint32_t wparam) const;
  void ExitReady() const;

 private:
  bool HasMonitor() const { return link_ == nullptr || link_->has_monitor(); }

  const monitorlink::MonitorLink* link_ = nullptr;
  const monitorlink::MessageNumbers* numbers_ = nullptr;
  Sink sink_;
};

}  // namespace dialvane
