/*
 * Decodes a block's bytes into ordered JSON by its message name: DecodeBlock picks a layout per
 * name, checks the block's size, and reads fixed offsets through common::PackedReader. Station
 * numbers and texts are turned from Windows-1251 into UTF-8 by TextOf, and count fields become
 * readable times through TimeText. A size check that fails throws std::out_of_range into the same
 * catch as any out_of_range raised while reading, so a bad block gives {"error": text} instead of
 * an exception. Names with no layout here give JSON null.
 */
#include "tools/monitor-sim/records.h"

#include <cstdio>
#include <stdexcept>

#include "common/calendar_seconds.h"
#include "common/cp1251.h"
#include "common/packed_record.h"

namespace monitorsim {
namespace {

using json = nlohmann::ordered_json;

constexpr size_t kCallResultSize = 20;
constexpr size_t kSmsRecordSize = 220;
constexpr size_t kHistorySegmentHexChars = 2 * 1440;

// Every driver record opens with the station's number: a length byte and the text
// "+<digits>" in a 15-byte zero-terminated field.
std::string NumberOf(const common::PackedReader& r) {
  return TextOf(r.GetZeroText(1, 15));
}

// t.year counts from 2000, so it is added to 2000 for a four-digit year; the 19-character result
// fits the 32-byte buffer.
std::string TimeText(uint32_t count) {
  const common::CalendarTime t = common::FromCalendarSeconds(count);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", 2000 + t.year, t.month, t.day,
                t.hour, t.minute, t.second);
  return text;
}

// The record's size tells three layouts apart. Exactly 20 bytes is a bare result: number and code.
// Anything longer must end in a zero byte and is either a history record or a call data record.
json CallResults(const common::PackedReader& r) {
  json fields = {{"number", NumberOf(r)}, {"code", r.GetU32(16)}};
  if (r.size() == kCallResultSize) return fields;
  if (r.GetU8(r.size() - 1) != 0) throw std::out_of_range("record does not end with a zero byte");
  // A history record: empty sent text, then four hex digits per word of the history.
  const size_t body = r.size() - kCallResultSize - 2;
  if (r.GetU32(16) == 9 && r.GetU8(20) == 0 && body % kHistorySegmentHexChars == 0) {
    fields["segments"] = body / kHistorySegmentHexChars;
    fields["history"] =
        std::string(reinterpret_cast<const char*>(r.GetBytes(21, body).data()), body);
    return fields;
  }
  // A call data record: the sent text, zero-terminated, then the received bytes (which
  // may hold zeros themselves) up to the final zero.
  const std::string sent = r.GetZeroText(kCallResultSize, r.size() - kCallResultSize);
  // Example: sent text "AT" gives received_at 23; a 24-byte record then has no received bytes,
  // since offset 23 is the final zero.
  const size_t received_at = kCallResultSize + sent.size() + 1;
  if (received_at > r.size() - 1)
    throw std::out_of_range("sent text runs to the end of the record");
  const auto received = r.GetBytes(received_at, r.size() - 1 - received_at);
  fields["text"] = TextOf(sent);
  fields["received"] =
      TextOf(std::string_view(reinterpret_cast<const char*>(received.data()), received.size()));
  // The hex form keeps the exact received bytes, zeros included, whatever the text conversion
  // makes of them.
  fields["received_hex"] = Hex(received);
  return fields;
}

}  // namespace

std::string TextOf(std::string_view cp1251) {
  return common::Cp1251ToUtf8(cp1251);
}

// Each byte becomes two lowercase digits, high nibble first: 0x3A gives "3a"; empty input gives
// "".
std::string Hex(std::span<const uint8_t> data) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(data.size() * 2);
  for (uint8_t b : data) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

json DecodeBlock(std::string_view name, std::span<const uint8_t> data) {
  const common::PackedReader r(data);
  try {
    if (name == "TimeTick") {
      if (r.size() != 4) throw std::out_of_range("a time tick is 4 bytes");
      return {{"count", r.GetU32(0)}, {"time", TimeText(r.GetU32(0))}};
    }
    if (name == "Connection" || name == "Exchange") {
      if (r.size() != kCallResultSize) throw std::out_of_range("a call result record is 20 bytes");
      return {{"number", NumberOf(r)}, {"request", r.GetU32(16)}};
    }
    if (name == "CallResults") return CallResults(r);
    if (name == "SMSData") {
      if (r.size() != kSmsRecordSize) throw std::out_of_range("an SMS record is 220 bytes");
      // Offsets 16 to 19 hold the time count and the text runs from 21 to the record's end (21 +
      // 199 = 220); byte 20 is not decoded.
      return {{"number", NumberOf(r)},
              {"time", TimeText(r.GetU32(16))},
              {"text", TextOf(r.GetZeroText(21, 199))}};
    }
    if (name == "SendResults") {
      if (r.size() < kCallResultSize + 1)
        throw std::out_of_range("a sent SMS record is 21 bytes or more");
      return {{"number", NumberOf(r)},
              {"code", r.GetU32(16)},
              {"text", TextOf(r.GetZeroText(20, r.size() - 20))}};
    }
  } catch (const std::out_of_range& e) {
    return {{"error", e.what()}};
  }
  // Null, not an error object, so a caller can tell a name with no layout here from a block that
  // failed to decode.
  return nullptr;
}

}  // namespace monitorsim
