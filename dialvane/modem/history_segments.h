#pragma once
// The station's side of a history download, as the driver sees it: a station keeps
// its measurement history in 24 or 48 segments of 1440 bytes, each asked for by a
// request of its own and answered with a header, the 1440 bytes and a check byte.
// Everything here works on bytes only; the waits and the port belong to the job.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "dialvane/modem/shift_register.h"

namespace dialvane {

inline constexpr std::uint32_t kSegmentSize = 1440;
// A station announces its total in every header: "SEGMENT=" for 24, "SEGMENT12=" for 48.
inline constexpr std::uint32_t kShortHistorySegments = 24;
inline constexpr std::uint32_t kLongHistorySegments = 48;
inline constexpr std::uint32_t kHistorySize = kLongHistorySegments * kSegmentSize;
// Header, body and check byte of one segment must all arrive within this of the request.
inline constexpr std::uint32_t kSegmentReplyLimitMs = 10000;
// The reply register the header is recognised in.
inline constexpr std::uint32_t kSegmentHeaderRegisterLength = 20;

// The request for segment `segment` (0 to 47): "#USM" with 'A' to 'X' for the first
// 24, "#USD" with 'A' to 'X' for the second 24. No line end follows. A segment beyond
// 47 is an impossible state and fatal.
std::string SegmentRequest(std::uint32_t segment);

// The two headers a station may answer `segment` with. Both carry the segment's
// number within its half (segment 30 is announced as 6), in five digits.
struct SegmentHeaders {
  std::string short_history;  // "SEGMENT=%05u": the station keeps 24 segments
  std::string long_history;   // "SEGMENT12=%05u": the station keeps 48
};
SegmentHeaders SegmentHeadersFor(std::uint32_t segment);

// The job log line that names them: "Wanted = (SEGMENT=00006) or (SEGMENT12=00006)".
std::string WantedHeadersLine(std::uint32_t segment);

// Why one request for a segment came to nothing, and the job log texts for it.
enum class SegmentFailure { kNoHeader, kNoBody, kBadCheckByte, kDisconnected };
std::string_view SegmentFailureText(SegmentFailure failure);

// Watches the received bytes for the header of one segment. Whatever precedes the
// header is ignored: it is found by its tail, like every modem reply.
class SegmentHeaderWatch {
 public:
  explicit SegmentHeaderWatch(std::uint32_t segment);

  // Takes one received byte. Answers the segment total the header announces (24 or
  // 48) once the byte completes a header, 0 until then.
  std::uint32_t Push(std::uint8_t byte);

  const SegmentHeaders& headers() const { return headers_; }

 private:
  SegmentHeaders headers_;
  CShiftRegister register_{kSegmentHeaderRegisterLength};
};

// The check byte of a segment: the sum of its bytes modulo 256.
std::uint8_t SegmentCheckByte(std::span<const std::uint8_t> body);

// Collects the body of one segment into its place and then takes the check byte.
class SegmentBodyReader {
 public:
  enum class State { kBody, kCheckByte, kGood, kBadCheckByte };

  // `place` is the segment's 1440 bytes in the history; they are overwritten as the
  // body arrives. A place of another size is an impossible state and fatal.
  explicit SegmentBodyReader(std::span<std::uint8_t> place);

  // Takes one received byte: the next body byte, or, after 1440 of them, the check
  // byte. Bytes after the check byte are not taken (the state stays final).
  State Push(std::uint8_t byte);
  State state() const { return state_; }

 private:
  std::span<std::uint8_t> place_;
  std::uint32_t stored_ = 0;
  std::uint8_t sum_ = 0;
  State state_ = State::kBody;
};

// The history as it is downloaded: segment k at bytes k * 1440 to k * 1440 + 1439.
// Segments received stay there across redials; a failed attempt's partial bytes are
// overwritten by the next one.
class HistoryBuffer {
 public:
  // The place of segment `segment` (0 to 47); beyond that is fatal.
  std::span<std::uint8_t> Segment(std::uint32_t segment);
  // The first `total` segments (24 or 48), as the history record carries them.
  std::span<const std::uint8_t> Segments(std::uint32_t total) const;

 private:
  std::array<std::uint8_t, kHistorySize> bytes_{};
};

// One segment's reply read from received bytes at once: the header watch, then the
// body reader, as the job runs them one byte at a time. For tools and tests.
struct SegmentReply {
  std::uint32_t total = 0;  // from the header; 0 when no header was found
  SegmentBodyReader::State body = SegmentBodyReader::State::kBody;
  std::size_t used = 0;  // bytes taken: up to the check byte, or all of an unfinished reply
};
SegmentReply ReadSegmentReply(std::uint32_t segment, std::span<const std::uint8_t> received,
                              HistoryBuffer& history);

}  // namespace dialvane
