#include "dialvane/modem/sms_listing.h"

#include <algorithm>
#include <limits>

#include "dialvane/modem/file_time.h"
#include "dialvane/modem/shift_register.h"

namespace dialvane {
namespace {

// The rest of a header after "+CMGL:": index, status, sender, an empty name, the
// service centre's time stamp with its zone in quarter hours, number type and text
// length. The modem's time stamp has no room for a century. A blank matches any run of
// white space, none included; the closing "%c" must find nothing, so that nothing but
// white space follows the length.
constexpr std::string_view kHeaderPattern =
    " %d , \" REC UNREAD \" , \" %I64d \" , , \" %2d / %2d / %2d , %2d : %2d : %2d %c %2d \" "
    ", %d , %d %c";
constexpr int kHeaderFields = 12;

constexpr std::size_t kLineBuffer = 1024;

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

struct HeaderField {
  std::int64_t number = 0;
  char character = 0;
};

// A signed decimal of at most `width` characters (sign included; 0 for no limit) at
// `text[at]`. Values beyond the 64-bit range stay at its limit, out of every range the
// header allows.
bool ScanSigned(std::string_view text, std::size_t& at, std::size_t width, std::int64_t& value) {
  std::size_t limit = width == 0 ? text.size() : std::min(text.size(), at + width);
  bool negative = false;
  std::size_t i = at;
  if (i < limit && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const std::size_t digits_start = i;
  std::uint64_t magnitude = 0;
  constexpr std::uint64_t kCap = std::numeric_limits<std::int64_t>::max();
  for (; i < limit && IsDigit(text[i]); ++i) {
    const unsigned digit = static_cast<unsigned>(text[i] - '0');
    magnitude = magnitude > (kCap - digit) / 10 ? kCap : magnitude * 10 + digit;
  }
  if (i == digits_start) return false;
  value = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
  at = i;
  return true;
}

// Scans `line` with kHeaderPattern as the C library's scanning would and answers how
// many fields were filled before the pattern or the line ran out.
int ScanHeader(std::string_view line, std::array<HeaderField, kHeaderFields + 1>& fields) {
  const std::string_view pattern = kHeaderPattern;
  std::size_t at = 0;
  int filled = 0;
  for (std::size_t p = 0; p < pattern.size(); ++p) {
    const char directive = pattern[p];
    if (directive == ' ') {
      while (at < line.size() && IsSpace(line[at]))
        ++at;
      continue;
    }
    if (directive != '%') {
      if (at >= line.size() || line[at] != directive) return filled;
      ++at;
      continue;
    }
    ++p;
    if (pattern[p] == 'c') {
      if (at >= line.size()) return filled;
      fields[filled++].character = line[at++];
      continue;
    }
    std::size_t width = 0;
    if (pattern.substr(p, 3) == "I64") {
      p += 3;
    } else {
      while (IsDigit(pattern[p]))
        width = width * 10 + static_cast<std::size_t>(pattern[p++] - '0');
    }
    // pattern[p] is 'd'. A number conversion passes white space of its own.
    while (at < line.size() && IsSpace(line[at]))
      ++at;
    if (!ScanSigned(line, at, width, fields[filled].number)) return filled;
    ++filled;
  }
  return filled;
}

bool InRange(std::int64_t value, std::int64_t low, std::int64_t high) {
  return value >= low && value <= high;
}

// The header's fields checked and the time stamp brought to local time.
bool DecodeHeader(std::string_view line, UtcToLocalFileTime to_local, SmsMessage& entry) {
  std::array<HeaderField, kHeaderFields + 1> f{};
  if (ScanHeader(line, f) != kHeaderFields) return false;
  const std::int64_t sender = f[1].number;
  const std::int64_t year = f[2].number, month = f[3].number, day = f[4].number;
  const std::int64_t hour = f[5].number, minute = f[6].number, second = f[7].number;
  const char zone_sign = f[8].character;
  const std::int64_t zone = f[9].number;
  // 11 to 14 digits.
  if (!InRange(sender, 10'000'000'000, 99'999'999'999'999)) return false;
  if (!InRange(year, 0, 99) || !InRange(month, 1, 12) || !InRange(day, 1, 31) ||
      !InRange(hour, 0, 23) || !InRange(minute, 0, 59) || !InRange(second, 0, 59) ||
      !InRange(zone, 0, 99) || (zone_sign != '+' && zone_sign != '-'))
    return false;

  const auto stamp = FileTimeFromFields({2000 + static_cast<int>(year), static_cast<int>(month),
                                         static_cast<int>(day), static_cast<int>(hour),
                                         static_cast<int>(minute), static_cast<int>(second)});
  if (!stamp) return false;
  // The zone counts quarter hours east of UTC.
  const std::int64_t quarter_hours = zone_sign == '-' ? -zone : zone;
  const std::int64_t utc = *stamp - quarter_hours * 15 * 60 * kFileTimeUnitsPerSecond;
  const auto local = to_local(utc);
  if (!local || *local < 0) return false;

  entry.sender = static_cast<std::uint64_t>(sender);
  entry.sent_local = *local;
  return true;
}

int HexDigit(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The text's character codes in the GSM default alphabet, of which only the control
// range differs from what the monitor reads: "$" and "_" live there.
std::optional<char> StoredCharacter(std::uint8_t code) {
  if (code == 0x02) return '$';
  if (code == 0x11) return '_';
  if (code < 0x20) return std::nullopt;
  return static_cast<char>(code);
}

}  // namespace

EntryOutcome ParseMessageEntry(ListingSource& source, UtcToLocalFileTime to_local,
                               SmsMessage& entry, std::uint8_t& last) {
  std::array<char, kLineBuffer> line;
  std::size_t line_length = 0;
  for (;;) {
    const auto c = source.Next();
    if (!c) return EntryOutcome::kDeadline;
    last = *c;
    if (*c < 0x20) break;
    if (line_length == kLineBuffer - 1) return EntryOutcome::kUndecodable;
    line[line_length++] = static_cast<char>(*c);
  }
  SmsMessage decoded;
  if (!DecodeHeader(std::string_view(line.data(), line_length), to_local, decoded))
    return EntryOutcome::kUndecodable;
  if (last != '\r') return EntryOutcome::kUndecodable;
  const auto lf = source.Next();
  if (!lf) return EntryOutcome::kDeadline;
  last = *lf;
  if (last != '\n') return EntryOutcome::kUndecodable;

  std::size_t length = 0;
  for (;;) {
    const auto high = source.Next();
    if (!high) return EntryOutcome::kDeadline;
    last = *high;
    if (HexDigit(*high) < 0) break;
    const auto low = source.Next();
    if (!low) return EntryOutcome::kDeadline;
    last = *low;
    if (HexDigit(*low) < 0) return EntryOutcome::kUndecodable;
    const auto character =
        StoredCharacter(static_cast<std::uint8_t>(HexDigit(*high) * 16 + HexDigit(*low)));
    if (!character) continue;
    if (*character == ' ' && length == 0) continue;
    if (length == SmsMessage::kMaxText) return EntryOutcome::kUndecodable;
    decoded.text[length++] = *character;
  }
  decoded.text[length] = '\0';
  decoded.text_length = length;
  if (last != '\r') return EntryOutcome::kUndecodable;
  entry = decoded;
  return EntryOutcome::kStored;
}

ListingEnd ReadMessageList(ListingSource& source, UtcToLocalFileTime to_local,
                           MessageTable& table) {
  CShiftRegister reply(20);
  auto first = source.Next();
  if (!first) return ListingEnd::kDeadline;
  std::uint8_t current = *first;
  for (;;) {
    reply.Clear();
    for (;;) {
      reply.Push(current);
      if (reply.EndsWith("\r\n+CPMS:"))
        return table.bad == 0 ? ListingEnd::kComplete : ListingEnd::kUndecodable;
      if (reply.EndsWith("\r\n+CMGL:")) break;
      const auto next = source.Next();
      if (!next) return ListingEnd::kDeadline;
      current = *next;
    }
    if (table.good == MessageTable::kCapacity) return ListingEnd::kTableFull;
    switch (ParseMessageEntry(source, to_local, table.entries[table.good], current)) {
      case EntryOutcome::kStored:
        ++table.good;
        break;
      case EntryOutcome::kUndecodable:
        ++table.bad;
        break;
      case EntryOutcome::kDeadline:
        return ListingEnd::kDeadline;
    }
  }
}

}  // namespace dialvane
