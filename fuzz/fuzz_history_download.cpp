// A history download against a station that answers with hostile bytes: the segment
// requests, the headers found by their tail, the bodies and their check bytes, the
// course of the download (redials, attempts per segment) and the record the monitor
// gets at the end, all from the pure parts the job runs on.
//
// The input: a connect limit and a segment attempt limit (one byte each, 0 to 4), then
// for every dial one byte (odd: the call connects) and for every request two bytes of
// length (little-endian, at most 2000) and the station's answer of that length; an
// answer of the input's end is empty, as a station that stays silent.
//
// Properties, each against an independent reading of the station's answer:
// - each request is "#USM" or "#USD" with the letter of the segment in its half;
// - a header is found exactly where the answer first ends with "SEGMENT=nnnnn" or
//   "SEGMENT12=nnnnn" (nnnnn the segment's number in its half), and it announces 24 or
//   48 segments as its form says; the 1440 bytes after it land in the segment's place,
//   and the segment counts only when the next byte is their sum;
// - the download dials no more than its limit and asks no segment more often per
//   connection than its limit; it completes only with every segment in, and the record
//   then carries every 16-bit word of the history as four hexadecimal digits.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dialvane/core/monitor_reports.h"
#include "dialvane/modem/history_progress.h"
#include "dialvane/modem/history_segments.h"

namespace {

using dialvane::HistoryStep;
using dialvane::kSegmentSize;
using dialvane::SegmentBodyReader;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "history download: %s\n", what);
  std::abort();
}

class Input {
 public:
  explicit Input(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  uint8_t Byte() {
    if (bytes_.empty()) return 0;
    const uint8_t b = bytes_[0];
    bytes_ = bytes_.subspan(1);
    return b;
  }
  std::span<const uint8_t> Answer() {
    const size_t length = std::min<size_t>(Byte() | Byte() << 8, 2000);
    const auto answer = bytes_.first(std::min(length, bytes_.size()));
    bytes_ = bytes_.subspan(answer.size());
    return answer;
  }

 private:
  std::span<const uint8_t> bytes_;
};

struct Oracle {
  size_t header_end = 0;  // bytes up to the end of the header; 0: none
  uint32_t total = 0;
};

Oracle FindHeader(uint32_t segment, std::span<const uint8_t> answer) {
  char number[8];
  std::snprintf(number, sizeof number, "%05u", segment % 24);
  const std::string short_header = std::string("SEGMENT=") + number;
  const std::string long_header = std::string("SEGMENT12=") + number;
  const std::string_view text(reinterpret_cast<const char*>(answer.data()), answer.size());
  for (size_t end = 1; end <= text.size(); ++end) {
    const std::string_view seen = text.substr(0, end);
    if (seen.ends_with(short_header)) return {end, 24};
    if (seen.ends_with(long_header)) return {end, 48};
  }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input input({data, size});
  const uint32_t connect_limit = input.Byte() % 5;
  const uint32_t attempt_limit = input.Byte() % 5;
  dialvane::HistoryProgress progress(connect_limit, attempt_limit);
  auto history = std::make_unique<dialvane::HistoryBuffer>();
  auto expected = std::make_unique<std::array<uint8_t, dialvane::kHistorySize>>();
  expected->fill(0);

  uint32_t dials = 0;
  uint32_t requests_in_connection = 0;
  uint32_t segment_asked = 0;
  for (int steps = 0;; ++steps) {
    if (steps > 100000) Fail("a download that never ends");
    const HistoryStep step = progress.Next();
    if (step == HistoryStep::kGiveUp) {
      if (dials != connect_limit) Fail("gave up before the connect limit was used up");
      break;
    }
    if (step == HistoryStep::kComplete) {
      const uint32_t total = progress.total();
      // A station that falls back to announcing 24 segments beyond the 24th has given
      // all it has.
      if (progress.segment() < total) Fail("complete without every segment");
      const auto segments = history->Segments(total);
      if (!std::equal(segments.begin(), segments.end(), expected->begin()))
        Fail("the history is not what the station sent");
      const std::vector<uint8_t> record = dialvane::HistoryRecord(79161234567ull, segments);
      if (record.size() != 21 + 2 * segments.size() + 1 || record.back() != 0)
        Fail("a history record of the wrong size");
      for (size_t i = 0; i < segments.size(); i += 2) {
        char word[5];
        std::snprintf(word, sizeof word, "%04X", segments[i] | segments[i + 1] << 8);
        if (!std::equal(word, word + 4, record.begin() + 21 + 2 * static_cast<std::ptrdiff_t>(i)))
          Fail("a word of the history written otherwise");
      }
      break;
    }
    if (step == HistoryStep::kDial) {
      if (++dials > connect_limit) Fail("dialled beyond the connect limit");
      requests_in_connection = 0;
      progress.Dialled(input.Byte() % 2 == 1);
      continue;
    }
    if (step == HistoryStep::kReconnect) continue;

    const uint32_t segment = progress.segment();
    if (segment != segment_asked) requests_in_connection = 0;
    segment_asked = segment;
    if (++requests_in_connection > attempt_limit) Fail("a segment asked beyond the attempt limit");
    const std::string request = dialvane::SegmentRequest(segment);
    const std::string wanted =
        std::string(segment < 24 ? "#USM" : "#USD") + static_cast<char>('A' + segment % 24);
    if (request != wanted) Fail("a request for another segment");

    const std::span<const uint8_t> answer = input.Answer();
    const dialvane::SegmentReply reply = dialvane::ReadSegmentReply(segment, answer, *history);
    const Oracle oracle = FindHeader(segment, answer);
    if (reply.total != oracle.total) Fail("a header found otherwise");
    if (oracle.total == 0) {
      if (reply.used != answer.size()) Fail("an answer without header not read whole");
      progress.SegmentFailed(dialvane::SegmentFailure::kNoHeader);
      continue;
    }
    const auto body = answer.subspan(oracle.header_end);
    const size_t stored = std::min<size_t>(body.size(), kSegmentSize);
    std::copy_n(body.begin(), stored, expected->begin() + segment * kSegmentSize);
    SegmentBodyReader::State state = body.size() < kSegmentSize
                                         ? SegmentBodyReader::State::kBody
                                         : SegmentBodyReader::State::kCheckByte;
    if (body.size() > kSegmentSize) {
      const auto sum = dialvane::SegmentCheckByte(body.first(kSegmentSize));
      state = body[kSegmentSize] == sum ? SegmentBodyReader::State::kGood
                                        : SegmentBodyReader::State::kBadCheckByte;
    }
    if (reply.body != state) Fail("a body read otherwise");
    if (reply.used != oracle.header_end + std::min<size_t>(body.size(), kSegmentSize + 1))
      Fail("an answer read beyond its check byte");
    if (state == SegmentBodyReader::State::kGood) {
      progress.SegmentReceived(reply.total);
    } else {
      progress.SegmentFailed(state == SegmentBodyReader::State::kBadCheckByte
                                 ? dialvane::SegmentFailure::kBadCheckByte
                                 : dialvane::SegmentFailure::kNoBody);
    }
  }
  return 0;
}
