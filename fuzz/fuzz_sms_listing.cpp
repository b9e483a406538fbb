// The SIM inbox listing as the modem sends it, over hostile modem output. Real
// transcripts are among the seeds (fuzz/corpus/fuzz_sms_listing/README).
//
// The first byte chooses how the rest is used:
// - even: as the modem's whole answer to the listing command. Whatever it holds, the
//   table keeps at most 128 messages, each with a sender of 11 to 14 digits and a text
//   of at most 239 printable characters that does not start with a blank, and the end
//   reported agrees with the counts and with what was read;
// - odd: as one entry, closed by the storage report: the rest of its "+CMGL:" header line
//   up to a line feed, then its text (without line ends; "414243" when no line feed
//   comes). The entry must be decoded exactly when the C library's own scanning of the
//   header (sscanf with the job's pattern) fills all twelve fields with values in range
//   and a real date, and the text reads by its rules; and then with the sender, the time
//   and the text those give.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "dialvane/modem/sms_listing.h"

namespace {

using dialvane::ListingEnd;
using dialvane::MessageTable;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "SMS listing: %s\n", what);
  std::abort();
}

class Source : public dialvane::ListingSource {
 public:
  explicit Source(std::string_view text) : text_(text) {}
  std::optional<std::uint8_t> Next() override {
    if (at_ == text_.size()) return std::nullopt;
    return static_cast<std::uint8_t>(text_[at_++]);
  }
  std::string_view taken() const { return text_.substr(0, at_); }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

constexpr std::int64_t kUnitsPerSecond = 10'000'000;

// The machine running the job is three hours east of UTC.
std::optional<std::int64_t> ThreeHoursEast(std::int64_t utc) {
  return utc + 3 * 3600 * kUnitsPerSecond;
}

void CheckTable(const MessageTable& table) {
  if (table.good > MessageTable::kCapacity) Fail("more messages than the table holds");
  for (std::size_t i = 0; i < table.good; ++i) {
    const dialvane::SmsMessage& m = table.entries[i];
    if (m.sender < 10'000'000'000ull || m.sender > 99'999'999'999'999ull)
      Fail("a sender of other than 11 to 14 digits");
    if (m.text_length > dialvane::SmsMessage::kMaxText || m.text[m.text_length] != '\0')
      Fail("a text too long or not terminated");
    for (const char c : m.Text()) {
      if (static_cast<unsigned char>(c) < 0x20) Fail("a control character in a text");
    }
    if (m.text_length > 0 && m.text[0] == ' ') Fail("a text that starts with a blank");
  }
}

void CheckListing(std::string_view answer) {
  auto table = std::make_unique<MessageTable>();
  Source source(answer);
  const ListingEnd end = dialvane::ReadMessageList(source, ThreeHoursEast, *table);
  CheckTable(*table);
  switch (end) {
    case ListingEnd::kComplete:
    case ListingEnd::kUndecodable:
      if ((end == ListingEnd::kComplete) != (table->bad == 0)) Fail("an end that belies the count");
      if (!source.taken().ends_with("\r\n+CPMS:")) Fail("an end without the storage report");
      break;
    case ListingEnd::kTableFull:
      if (table->good != MessageTable::kCapacity) Fail("a full table that is not full");
      if (!source.taken().ends_with("\r\n+CMGL:")) Fail("a full table without another header");
      break;
    case ListingEnd::kDeadline:
      if (source.taken().size() != answer.size()) Fail("a deadline before the answer ran out");
      break;
  }
}

// 100-ns units since 1601 of a date from 2000 on, or nothing for no real date.
std::optional<std::int64_t> FileTime(int year, int month, int day, int hour, int minute,
                                     int second) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return std::nullopt;
  std::int64_t days = 0;
  for (int y = 1601; y < year; ++y)
    days += (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) ? 366 : 365;
  for (int m = 1; m < month; ++m)
    days += kDays[m - 1] + (m == 2 && leap ? 1 : 0);
  days += day - 1;
  return ((days * 24 + hour) * 60 + minute) * 60 * kUnitsPerSecond + second * kUnitsPerSecond;
}

// The text of an entry as the job reads it: pairs of hexadecimal digits up to a first
// digit that is not one (which must be the CR that ends the line), each pair a character
// code; codes below 32 dropped but 0x02 ("$") and 0x11 ("_"), blanks before the first
// character dropped, at most 239 characters. Nothing when the entry is undecodable.
std::optional<std::string> Text(std::string_view hex_then_cr) {
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string text;
  std::size_t i = 0;
  for (; i < hex_then_cr.size() && digit(hex_then_cr[i]) >= 0; i += 2) {
    if (i + 1 >= hex_then_cr.size() || digit(hex_then_cr[i + 1]) < 0) return std::nullopt;
    const int code = digit(hex_then_cr[i]) * 16 + digit(hex_then_cr[i + 1]);
    char c = static_cast<char>(code);
    if (code == 0x02) c = '$';
    if (code == 0x11) c = '_';
    if (static_cast<unsigned char>(c) < 0x20 || (c == ' ' && text.empty())) continue;
    if (text.size() == dialvane::SmsMessage::kMaxText) return std::nullopt;
    text += c;
  }
  if (i >= hex_then_cr.size() || hex_then_cr[i] != '\r') return std::nullopt;
  return text;
}

// `rest`: the header line up to the first line feed, then the entry's text, whose line
// ends, "+" and zero bytes are left out so that it cannot start another entry.
void CheckEntry(std::string_view rest) {
  const std::size_t end_of_line = std::min(rest.find('\n'), rest.size());
  std::string line(rest.substr(0, std::min<std::size_t>(end_of_line, 1000)));
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (static_cast<unsigned char>(line[i]) < 0x20) {
      line.resize(i);
      break;
    }
  }
  std::string hex =
      end_of_line < rest.size() ? std::string(rest.substr(end_of_line + 1)) : "414243";
  std::erase_if(hex, [](char c) { return c == '\r' || c == '\n' || c == '+' || c == '\0'; });

  int index, year, month, day, hour, minute, second, zone, type, length;
  long long sender;
  char sign, trailing;
  const int filled = std::sscanf(
      line.c_str(),
      " %d , \" REC UNREAD \" , \" %lld \" , , \" %2d / %2d / %2d , %2d : %2d : %2d %c %2d \" "
      ", %d , %d %c",
      &index, &sender, &year, &month, &day, &hour, &minute, &second, &sign, &zone, &type, &length,
      &trailing);
  std::optional<std::int64_t> expected;
  if (filled == 12 && sender >= 10'000'000'000ll && sender <= 99'999'999'999'999ll && year >= 0 &&
      year <= 99 && month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour >= 0 && hour <= 23 &&
      minute >= 0 && minute <= 59 && second >= 0 && second <= 59 && zone >= 0 && zone <= 99 &&
      (sign == '+' || sign == '-')) {
    if (const auto stamp = FileTime(2000 + year, month, day, hour, minute, second)) {
      const std::int64_t quarters = sign == '-' ? -zone : zone;
      expected = *stamp - quarters * 15 * 60 * kUnitsPerSecond + 3 * 3600 * kUnitsPerSecond;
    }
  }
  const std::optional<std::string> text = Text(hex + "\r");

  const std::string answer =
      "\r\n+CMGL:" + line + "\r\n" + hex + "\r\n\r\nOK\r\n\r\n+CPMS: \"SM\",1,10";
  auto table = std::make_unique<MessageTable>();
  Source source(answer);
  const ListingEnd end = dialvane::ReadMessageList(source, ThreeHoursEast, *table);
  CheckTable(*table);
  if (!expected || !text) {
    if (end != ListingEnd::kUndecodable || table->good != 0 || table->bad != 1)
      Fail("an entry decoded that the C library's scanning or the text's rules refuse");
    return;
  }
  if (end != ListingEnd::kComplete || table->good != 1)
    Fail("an entry the C library's scanning and the text's rules take refused");
  if (table->entries[0].sender != static_cast<std::uint64_t>(sender)) Fail("another sender");
  if (table->entries[0].sent_local != *expected) Fail("another time");
  if (table->entries[0].Text() != *text) Fail("another text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] % 2 == 0) {
    CheckListing(rest);
  } else {
    CheckEntry(rest);
  }
  return 0;
}
