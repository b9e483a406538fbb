/*
 * Tests the pure parts of a history download: the request and header texts for each segment, the
 * byte-by-byte header watch, the modulo-256 check byte, reading a whole reply into the segment's
 * place in a HistoryBuffer, and building the monitor's record from the downloaded segments.
 * Segments 0-23 form the first half and 24-47 the second, and headers number a segment within its
 * half. A "SEGMENT=" header announces a total of 24 and a "SEGMENT12=" header a total of 48. The
 * death tests require that a segment, place or body buffer outside the history ends the process
 * with exit code 1 and a message naming the function.
 */
#include "dialvane/modem/history_segments.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "dialvane/core/monitor_reports.h"

namespace dialvane {
namespace {

using Bytes = std::vector<std::uint8_t>;
using State = SegmentBodyReader::State;

// Turns text into bytes so that headers can be joined to binary bodies with the operator below.
Bytes BytesOf(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// The left operand is taken by value, extended with the right one and returned as the joined
// bytes.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A body whose bytes differ from segment to segment and from place to place.
Bytes Body(std::uint32_t segment) {
  // Byte i is (i × 31 + segment × 7 + 1) mod 256, so segment 30 starts with 211 and segment 0
  // starts with 1.
  Bytes body(kSegmentSize);
  for (std::size_t i = 0; i < body.size(); ++i)
    body[i] = static_cast<std::uint8_t>(i * 31 + segment * 7 + 1);
  return body;
}

// The prefix tells the half ("#USM" for 0-23, "#USD" for 24-47), and the letter is 'A' plus the
// number within the half: 30 - 24 = 6 gives 'G'.
TEST(HistorySegments, RequestsNameTheHalfAndTheLetterWithinIt) {
  const struct {
    std::uint32_t segment;
    const char* request;
  } cases[] = {
      {0, "#USMA"},  {1, "#USMB"},  {23, "#USMX"}, {24, "#USDA"},
      {25, "#USDB"}, {30, "#USDG"}, {47, "#USDX"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.segment);
    EXPECT_EQ(SegmentRequest(c.segment), c.request);
  }
}

// kLongHistorySegments (48) is one past the last segment, so asking for it must end the process.
TEST(HistorySegmentsDeathTest, ThereIsNoRequestBeyondTheFortyEighthSegment) {
  EXPECT_EXIT(SegmentRequest(kLongHistorySegments), testing::ExitedWithCode(1),
              "SegmentRequest\\(\\) failure");
}

// The five digits count within the half, so 30 is announced as 00006 and 47 as 00023. The wanted
// line gives both forms.
TEST(HistorySegments, HeadersCarryTheNumberWithinTheHalfInFiveDigits) {
  const struct {
    std::uint32_t segment;
    const char* short_history;
    const char* long_history;
  } cases[] = {
      {0, "SEGMENT=00000", "SEGMENT12=00000"},  {23, "SEGMENT=00023", "SEGMENT12=00023"},
      {25, "SEGMENT=00001", "SEGMENT12=00001"}, {30, "SEGMENT=00006", "SEGMENT12=00006"},
      {47, "SEGMENT=00023", "SEGMENT12=00023"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.segment);
    const SegmentHeaders headers = SegmentHeadersFor(c.segment);
    EXPECT_EQ(headers.short_history, c.short_history);
    EXPECT_EQ(headers.long_history, c.long_history);
  }
  EXPECT_EQ(WantedHeadersLine(30), "Wanted = (SEGMENT=00006) or (SEGMENT12=00006)");
}

TEST(HistorySegments, FailureTexts) {
  EXPECT_EQ(SegmentFailureText(SegmentFailure::kNoHeader), "< failure: no header >");
  EXPECT_EQ(SegmentFailureText(SegmentFailure::kNoBody), "< failure: no body >");
  EXPECT_EQ(SegmentFailureText(SegmentFailure::kBadCheckByte), "< failure: bad CRC >");
  EXPECT_EQ(SegmentFailureText(SegmentFailure::kDisconnected), "< failure: disconnected >");
}

// The header is found by its tail, one received byte at a time; the byte that
// completes it is the last one the watch takes, the body starts right after it.
TEST(HistorySegments, HeaderIsRecognisedByItsTail) {
  const struct {
    const char* what;
    std::uint32_t segment;
    std::string wire;
    std::uint32_t total;  // 0: no header
    std::size_t taken;    // bytes up to and including the header's last
  } cases[] = {
      {"short form", 3, "SEGMENT=00003", 24, 13},
      {"long form", 3, "SEGMENT12=00003", 48, 15},
      {"after a line of its own and noise", 3, "\r\n#USMD\r\nxx SEGMENT12=00003", 48, 27},
      {"after more noise than the register holds", 3, std::string(40, 'z') + "SEGMENT=00003", 24,
       53},
      {"second half, announced within its half", 30, "SEGMENT12=00006", 48, 15},
      {"a long header cut short, then a short one", 3, "SEGMENT12=0000SEGMENT=00003", 24, 27},
      {"bytes after the header are left for the body", 3, "SEGMENT=00003\x01\x02", 24, 13},
      {"another segment's number", 3, "SEGMENT=00004 SEGMENT12=00002", 0, 0},
      {"the segment's number itself in the second half", 30, "SEGMENT12=00030", 0, 0},
      {"fewer than five digits", 3, "SEGMENT=0003 SEGMENT=3", 0, 0},
      {"lower case", 3, "segment=00003", 0, 0},
      {"a blank inside", 3, "SEGMENT= 00003", 0, 0},
      {"nothing", 3, "", 0, 0},
  };
  // Push returns 0 until a header completes, then the announced total. The loop stops there, so
  // `taken` counts bytes up to the header's last one: 2 + 5 + 2 + 3 + 15 = 27 for the noisy case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SegmentHeaderWatch watch(c.segment);
    std::uint32_t total = 0;
    std::size_t taken = 0;
    while (taken < c.wire.size() && total == 0)
      total = watch.Push(static_cast<std::uint8_t>(c.wire[taken++]));
    EXPECT_EQ(total, c.total);
    if (c.total != 0) {
      EXPECT_EQ(taken, c.taken);
    }
  }
}

// A single 0x2A in the last place gives 0x2A, which shows that the body's last byte is counted.
TEST(HistorySegments, CheckByteIsTheSumOfTheBodyModulo256) {
  EXPECT_EQ(SegmentCheckByte(Bytes(kSegmentSize, 0)), 0x00);
  // 1440 × 255 = 367200, and 367200 mod 256 = 0x60: the sum wraps, it is not an XOR
  // (which gives 0 for an even count of equal bytes) nor a wider sum cut at the end.
  EXPECT_EQ(SegmentCheckByte(Bytes(kSegmentSize, 0xFF)), 0x60);
  Bytes one(kSegmentSize, 0);
  one[kSegmentSize - 1] = 0x2A;
  EXPECT_EQ(SegmentCheckByte(one), 0x2A);
}

// Whole replies as the station sends them: header, 1440 bytes, check byte.
TEST(HistorySegments, ReplyIsTakenIntoTheSegmentsPlace) {
  // The header is 17 bytes, so a good reply uses 17 + 1440 + 1 = 1458, and bytes after the check
  // byte are left unused. Without a header, all 1441 bytes go to the search, the total stays 0 and
  // the reader never leaves kBody.
  const Bytes body = Body(30);
  const std::uint8_t check = SegmentCheckByte(body);
  const Bytes header = BytesOf("\r\nSEGMENT12=00006");
  const struct {
    const char* what;
    Bytes wire;
    std::uint32_t total;
    State body;
    std::size_t used;
  } cases[] = {
      {"good", header + body + Bytes{check}, 48, State::kGood, header.size() + 1441},
      {"good, with bytes after the check byte", header + body + Bytes{check, 'S', 'E'}, 48,
       State::kGood, header.size() + 1441},
      {"check byte off by one", header + body + Bytes{static_cast<std::uint8_t>(check + 1)}, 48,
       State::kBadCheckByte, header.size() + 1441},
      {"no check byte", header + body, 48, State::kCheckByte, header.size() + 1440},
      {"body cut short", header + Bytes(body.begin(), body.begin() + 700), 48, State::kBody,
       header.size() + 700},
      {"no header", body + Bytes{check}, 0, State::kBody, body.size() + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HistoryBuffer history;
    const SegmentReply reply = ReadSegmentReply(30, c.wire, history);
    EXPECT_EQ(reply.total, c.total);
    EXPECT_EQ(reply.body, c.body);
    EXPECT_EQ(reply.used, c.used);
  }
  // The good reply lands at segment 30's place and nowhere else.
  HistoryBuffer history;
  ReadSegmentReply(30, header + body + Bytes{check}, history);
  const std::span<const std::uint8_t> all = history.Segments(kLongHistorySegments);
  EXPECT_EQ(Bytes(all.begin() + 30 * 1440, all.begin() + 31 * 1440), body);
  EXPECT_EQ(Bytes(all.begin(), all.begin() + 30 * 1440), Bytes(30 * 1440, 0));
  EXPECT_EQ(Bytes(all.begin() + 31 * 1440, all.end()), Bytes(17 * 1440, 0));
}

// A count of 30 is neither 24 nor 48, and a body buffer one byte short of kSegmentSize is refused
// when the reader is made.
TEST(HistorySegmentsDeathTest, PlacesOutsideTheHistoryAreImpossible) {
  HistoryBuffer history;
  EXPECT_EXIT(history.Segment(kLongHistorySegments), testing::ExitedWithCode(1),
              "HistoryBuffer::Segment\\(\\) failure");
  EXPECT_EXIT(history.Segments(30), testing::ExitedWithCode(1),
              "HistoryBuffer::Segments\\(\\) failure");
  Bytes short_place(kSegmentSize - 1);
  EXPECT_EXIT(SegmentBodyReader{short_place}, testing::ExitedWithCode(1),
              "SegmentBodyReader\\(\\) failure");
}

// A download's segments, read from the wire, make the history record the monitor gets.
TEST(HistorySegments, DownloadedSegmentsMakeTheHistoryRecord) {
  // Each size is 22 bytes plus four hex digits per 16-bit word: 24 × 1440 / 2 × 4 + 22 = 69142.
  for (const auto& [total, size] : {std::pair{24u, 69142u}, std::pair{48u, 138262u}}) {
    SCOPED_TRACE(total);
    HistoryBuffer history;
    // A 48-segment history downloaded before stays in the buffer; a 24-segment
    // download after it must not carry its second half.
    for (std::uint32_t k = 0; k < kLongHistorySegments; ++k)
      std::fill(history.Segment(k).begin(), history.Segment(k).end(), 0xEE);
    for (std::uint32_t k = 0; k < total; ++k) {
      Bytes body = Body(k);
      // The first word of segment 0 becomes 0x1234 (low byte first), so the text after byte 20
      // must begin "1234".
      if (k == 0) {
        body[0] = 0x34;
        body[1] = 0x12;
      }
      // The header form follows the total under test, so every reply announces that total.
      const std::string header =
          total == 24 ? SegmentHeadersFor(k).short_history : SegmentHeadersFor(k).long_history;
      const SegmentReply reply =
          ReadSegmentReply(k, BytesOf(header) + body + Bytes{SegmentCheckByte(body)}, history);
      ASSERT_EQ(reply.body, State::kGood) << k;
      ASSERT_EQ(reply.total, total) << k;
    }
    // The record carries the number as "+79001234567" in bytes 1-12 and code 9 at byte 16.
    const Bytes record = HistoryRecord(79001234567, history.Segments(total));
    ASSERT_EQ(record.size(), size);
    EXPECT_EQ(std::string(record.begin() + 1, record.begin() + 13), "+79001234567");
    EXPECT_EQ(record[16], 9);
    EXPECT_EQ(record[20], 0);
    EXPECT_EQ(std::string(record.begin() + 21, record.begin() + 25), "1234");
    // The last word of the last segment ends the text.
    const Bytes last = Body(total - 1);
    char digits[8];
    // The last word is read low byte first and printed as four upper-case digits, which must sit
    // just before the record's closing zero.
    std::snprintf(digits, sizeof digits, "%04X", last[1438] | last[1439] << 8);
    EXPECT_EQ(std::string(record.end() - 5, record.end() - 1), digits);
    EXPECT_EQ(record.back(), 0);
  }
}

}  // namespace
}  // namespace dialvane
