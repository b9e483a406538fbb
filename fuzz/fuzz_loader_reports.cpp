// What a station's resident loader sends back during a load, over hostile bytes: the
// reports on the segments of the new-type protocol and the announcements of a running
// loader.
//
// The first byte is the segment (0 to 110) and the next two the segment's sum; the
// rest is what the station sends after "\x03Segment 0x". Properties:
// - the report read as the job reads it, one more character at a time and at most 49,
//   is recognised (written, or a flash failure) at the same character as an independent
//   scanning of the two report patterns finds it, with the numbers read as the C
//   library's strtoul() reads hexadecimal numbers;
// - the announcement register names the loader whose announcement the received bytes
//   end with, the first in index order, after every byte, and so does AnnouncedLoader().
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "dialvane/loader/loading_line.h"
#include "dialvane/loader/segment_command.h"
#include "dialvane/loader/station_loaders.h"
#include "dialvane/modem/shift_register.h"

namespace {

using dialvane::SegmentReport;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "loader reports: %s\n", what);
  std::abort();
}

// One pattern over `text`: a blank skips white space, "%c" takes a character, "%lX" a
// number as strtoul() reads it in base 16 (white space, a sign and "0x" included);
// anything else must match itself. Answers the fields filled.
struct Fields {
  unsigned long numbers[2] = {};
  char characters[4] = {};
  int filled = 0;
};

Fields Scan(const char* pattern, const std::string& text) {
  Fields fields;
  int numbers = 0;
  int characters = 0;
  size_t at = 0;
  for (const char* p = pattern; *p != '\0'; ++p) {
    if (*p == ' ') {
      while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
        ++at;
    } else if (p[0] == '%' && p[1] == 'c') {
      if (at >= text.size()) return fields;
      fields.characters[characters++] = text[at++];
      ++fields.filled;
      ++p;
    } else if (p[0] == '%' && p[1] == 'l') {
      const char* start = text.c_str() + at;
      char* end = nullptr;
      const unsigned long value = std::strtoul(start, &end, 16);
      if (end == start) return fields;
      at += static_cast<size_t>(end - start);
      fields.numbers[numbers++] = value;
      ++fields.filled;
      p += 2;
    } else {
      if (at >= text.size() || text[at] != *p) return fields;
      ++at;
    }
  }
  return fields;
}

SegmentReport Oracle(const std::string& text, uint32_t k, uint16_t sum) {
  // strtoul() stops at a zero byte, where the job's text goes on; no pattern matches a
  // zero byte, so what follows one cannot change the outcome.
  const std::string until_zero = text.substr(0, text.find('\0'));
  const Fields failure = Scan("%lX%c writing%c failure %c", until_zero);
  if (failure.filled == 4 && failure.numbers[0] == k + 1ul && failure.characters[0] == ' ' &&
      failure.characters[1] == ' ' && failure.characters[2] == '.')
    return SegmentReport::kFlashFailure;
  const Fields written = Scan("%lX%c was%c written%c successfully , CRC = 0x%lX %c", until_zero);
  if (written.filled == 6 && written.numbers[0] == k + 1ul && written.characters[0] == ' ' &&
      written.characters[1] == ' ' && written.characters[2] == ' ' && written.numbers[1] == sum &&
      written.characters[3] == '.')
    return SegmentReport::kWritten;
  return SegmentReport::kIncomplete;
}

void CheckAnnouncements(std::string_view received) {
  dialvane::CShiftRegister announcement(dialvane::kLongestAnnouncement);
  for (size_t i = 0; i < received.size(); ++i) {
    announcement.Push(static_cast<uint8_t>(received[i]));
    const std::string_view seen = received.substr(0, i + 1);
    int expected = -1;
    for (size_t index = 0; index < dialvane::kStationLoaderCount && expected < 0; ++index) {
      if (seen.ends_with(dialvane::LoaderAnnouncement(index))) expected = static_cast<int>(index);
    }
    if (dialvane::LoadingLine::AnnouncedIn(announcement) != expected)
      Fail("the register names another loader");
    const std::optional<size_t> loader = dialvane::AnnouncedLoader(seen);
    if (loader.has_value() != (expected >= 0) ||
        (loader && *loader != static_cast<size_t>(expected)))
      Fail("AnnouncedLoader() names another loader");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint32_t k = data[0] % 111;
  const auto sum = static_cast<uint16_t>(data[1] | data[2] << 8);
  const std::string text(reinterpret_cast<const char*>(data + 3), size - 3);

  // As CompleteReportReceiving() reads: after each character, until one matches or 49
  // have come.
  for (size_t n = 1; n <= text.size() && n < dialvane::kSegmentReportTextSize; ++n) {
    const std::string prefix = text.substr(0, n);
    const SegmentReport got = dialvane::ScanSegmentReport(prefix, k, sum);
    if (got != Oracle(prefix, k, sum)) Fail("a report read otherwise than the C library reads it");
    if (got != SegmentReport::kIncomplete) break;
  }
  CheckAnnouncements(text);
  return 0;
}
