#pragma once
// The wire format of the monitor link, free of sockets so that it can be tested and
// fuzzed alone. docs/monitor-link.md describes it byte by byte.
//
// A send carries one frame over its own connection: a 16-byte header (message code,
// wParam, tag, size; each an unsigned 32-bit little-endian value) followed by `size`
// bytes of block data. The frame may be split over several datagrams; the receiver
// joins them. The receiver answers with one 4-byte little-endian result word.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace monitorlink {

// The window message that carries a data block between processes.
inline constexpr uint32_t kWmCopyData = 0x4A;

inline constexpr size_t kFrameHeaderSize = 16;
inline constexpr size_t kAnswerSize = 4;
// Largest block a receiver accepts. The biggest block of the system, a station
// history of 48 segments, is 138262 bytes; device lists from the monitor grow with the
// network, so the limit leaves ample room while keeping a bad header from making the
// receiver allocate gigabytes.
inline constexpr uint32_t kMaxBlockSize = 64u * 1024 * 1024;
// Senders split frames into datagrams of at most this many bytes.
inline constexpr size_t kMaxDatagramSize = 64 * 1024;

struct FrameHeader {
  uint32_t message = kWmCopyData;
  uint32_t wparam = 0;
  uint32_t tag = 0;
  uint32_t size = 0;
};

std::array<uint8_t, kFrameHeaderSize> EncodeFrameHeader(const FrameHeader& header);
std::array<uint8_t, kAnswerSize> EncodeAnswer(uint32_t value);
uint32_t DecodeAnswer(std::span<const uint8_t, kAnswerSize> bytes);

// Joins the datagrams of one frame as they arrive.
class FrameAssembler {
 public:
  enum class State { kNeedMore, kComplete, kBroken };

  // Takes the next datagram. After kComplete or kBroken, further datagrams break the
  // frame (a connection carries exactly one frame).
  State Add(std::span<const uint8_t> datagram);

  State state() const { return state_; }
  // Why the frame is broken, for the receiver's diagnostics.
  const std::string& error() const { return error_; }
  // Valid once the header has arrived.
  const FrameHeader& header() const { return header_; }
  // The block data; complete once state() is kComplete.
  std::span<const uint8_t> data() const { return data_; }

 private:
  State Break(std::string reason);

  State state_ = State::kNeedMore;
  bool have_header_ = false;
  FrameHeader header_;
  std::vector<uint8_t> data_;
  std::string error_;
};

}  // namespace monitorlink
