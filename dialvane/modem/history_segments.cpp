/*
 * Turns segment numbers into the station's request and header texts, and reads one segment's reply
 * byte by byte. SegmentHeaderWatch finds the header by the tail of a 20-byte register, then
 * SegmentBodyReader writes the body straight into its place in the HistoryBuffer while summing it.
 * A segment number beyond 47 or a place of the wrong size ends the process through common::Fatal.
 */
#include "dialvane/modem/history_segments.h"

#include <cstdio>

#include "common/fatal.h"

namespace dialvane {
namespace {

// The string takes the length snprintf reports; the longest text passed, "SEGMENT12=" with five
// digits, is 15 characters.
std::string Formatted(const char* format, std::uint32_t value) {
  char text[32];
  const int length = std::snprintf(text, sizeof text, format, static_cast<unsigned>(value));
  return std::string(text, static_cast<std::size_t>(length));
}

}  // namespace

std::string SegmentRequest(std::uint32_t segment) {
  if (segment >= kLongHistorySegments) common::Fatal("SegmentRequest() failure");
  const bool second_half = segment >= kShortHistorySegments;
  std::string request = second_half ? "#USD" : "#USM";
  // Segment 30 is in the second half and gets 'A' + 30 % 24 = 'G', so "#USDG"; segment 5 gives
  // "#USMF".
  request += static_cast<char>('A' + segment % kShortHistorySegments);
  return request;
}

SegmentHeaders SegmentHeadersFor(std::uint32_t segment) {
  const std::uint32_t within_half = segment % kShortHistorySegments;
  return {Formatted("SEGMENT=%05u", within_half), Formatted("SEGMENT12=%05u", within_half)};
}

std::string WantedHeadersLine(std::uint32_t segment) {
  const SegmentHeaders headers = SegmentHeadersFor(segment);
  return "Wanted = (" + headers.short_history + ") or (" + headers.long_history + ")";
}

std::string_view SegmentFailureText(SegmentFailure failure) {
  switch (failure) {
    case SegmentFailure::kNoHeader:
      return "< failure: no header >";
    case SegmentFailure::kNoBody:
      return "< failure: no body >";
    case SegmentFailure::kBadCheckByte:
      return "< failure: bad CRC >";
    case SegmentFailure::kDisconnected:
      break;
  }
  // Reached for kDisconnected, and for any value outside the four named ones.
  return "< failure: disconnected >";
}

SegmentHeaderWatch::SegmentHeaderWatch(std::uint32_t segment)
    : headers_(SegmentHeadersFor(segment)) {}

std::uint32_t SegmentHeaderWatch::Push(std::uint8_t byte) {
  register_.Push(byte);
  // Neither header is a tail of the other: the last 13 bytes of "SEGMENT12=00006" are
  // "GMENT12=00006", not "SEGMENT=00006".
  if (register_.EndsWith(headers_.short_history)) return kShortHistorySegments;
  if (register_.EndsWith(headers_.long_history)) return kLongHistorySegments;
  return 0;
}

std::uint8_t SegmentCheckByte(std::span<const std::uint8_t> body) {
  std::uint8_t sum = 0;
  for (const std::uint8_t byte : body)
    sum = static_cast<std::uint8_t>(sum + byte);
  return sum;
}

SegmentBodyReader::SegmentBodyReader(std::span<std::uint8_t> place) : place_(place) {
  if (place_.size() != kSegmentSize) common::Fatal("SegmentBodyReader() failure");
}

SegmentBodyReader::State SegmentBodyReader::Push(std::uint8_t byte) {
  switch (state_) {
    case State::kBody:
      place_[stored_++] = byte;
      // The sum is kept as the bytes arrive, so the body is never read twice.
      sum_ = static_cast<std::uint8_t>(sum_ + byte);
      // The switch after exactly 1440 bytes keeps stored_ inside place_, because the next byte is
      // taken as the check byte.
      if (stored_ == kSegmentSize) state_ = State::kCheckByte;
      break;
    case State::kCheckByte:
      state_ = byte == sum_ ? State::kGood : State::kBadCheckByte;
      break;
    case State::kGood:
    case State::kBadCheckByte:
      break;
  }
  return state_;
}

std::span<std::uint8_t> HistoryBuffer::Segment(std::uint32_t segment) {
  if (segment >= kLongHistorySegments) common::Fatal("HistoryBuffer::Segment() failure");
  // Segment 30 starts at 30 × 1440 = 43200.
  return std::span<std::uint8_t>(bytes_).subspan(segment * kSegmentSize, kSegmentSize);
}

std::span<const std::uint8_t> HistoryBuffer::Segments(std::uint32_t total) const {
  if (total != kShortHistorySegments && total != kLongHistorySegments)
    common::Fatal("HistoryBuffer::Segments() failure");
  return std::span<const std::uint8_t>(bytes_).first(total * kSegmentSize);
}

SegmentReply ReadSegmentReply(std::uint32_t segment, std::span<const std::uint8_t> received,
                              HistoryBuffer& history) {
  SegmentReply reply;
  SegmentHeaderWatch header(segment);
  // Stops at the byte that completes a header; the bytes after it belong to the body.
  while (reply.used < received.size() && reply.total == 0)
    reply.total = header.Push(received[reply.used++]);
  // With no header, the segment's place in the history is left untouched.
  if (reply.total == 0) return reply;
  SegmentBodyReader body(history.Segment(segment));
  // Stops at kGood or kBadCheckByte, so used ends just after the check byte.
  while (reply.used < received.size() && (reply.body == SegmentBodyReader::State::kBody ||
                                          reply.body == SegmentBodyReader::State::kCheckByte))
    reply.body = body.Push(received[reply.used++]);
  return reply;
}

}  // namespace dialvane
