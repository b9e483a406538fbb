#include "monitorlink/frame.h"

#include <algorithm>

namespace monitorlink {
namespace {

void PutU32(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
  out[2] = static_cast<uint8_t>(value >> 16);
  out[3] = static_cast<uint8_t>(value >> 24);
}

uint32_t GetU32(const uint8_t* in) {
  return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
         static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

}  // namespace

std::array<uint8_t, kFrameHeaderSize> EncodeFrameHeader(const FrameHeader& header) {
  std::array<uint8_t, kFrameHeaderSize> bytes{};
  PutU32(&bytes[0], header.message);
  PutU32(&bytes[4], header.wparam);
  PutU32(&bytes[8], header.tag);
  PutU32(&bytes[12], header.size);
  return bytes;
}

std::array<uint8_t, kAnswerSize> EncodeAnswer(uint32_t value) {
  std::array<uint8_t, kAnswerSize> bytes{};
  PutU32(bytes.data(), value);
  return bytes;
}

uint32_t DecodeAnswer(std::span<const uint8_t, kAnswerSize> bytes) {
  return GetU32(bytes.data());
}

FrameAssembler::State FrameAssembler::Break(std::string reason) {
  state_ = State::kBroken;
  error_ = std::move(reason);
  data_.clear();
  data_.shrink_to_fit();
  return state_;
}

FrameAssembler::State FrameAssembler::Add(std::span<const uint8_t> datagram) {
  if (state_ == State::kBroken) return state_;
  if (state_ == State::kComplete) return Break("data after the end of the frame");
  if (!have_header_) {
    if (datagram.size() < kFrameHeaderSize) {
      return Break("first datagram of " + std::to_string(datagram.size()) +
                   " bytes is shorter than the 16-byte frame header");
    }
    header_.message = GetU32(&datagram[0]);
    header_.wparam = GetU32(&datagram[4]);
    header_.tag = GetU32(&datagram[8]);
    header_.size = GetU32(&datagram[12]);
    if (header_.size > kMaxBlockSize) {
      return Break("block size " + std::to_string(header_.size) + " exceeds the limit of " +
                   std::to_string(kMaxBlockSize) + " bytes");
    }
    have_header_ = true;
    // Grow with the data that really arrives rather than trust the header with a
    // large allocation up front.
    data_.reserve(std::min<size_t>(header_.size, kMaxDatagramSize));
    datagram = datagram.subspan(kFrameHeaderSize);
  }
  if (datagram.size() > header_.size - data_.size()) {
    return Break("frame carries more than the " + std::to_string(header_.size) +
                 " bytes its header announces");
  }
  data_.insert(data_.end(), datagram.begin(), datagram.end());
  state_ = data_.size() == header_.size ? State::kComplete : State::kNeedMore;
  return state_;
}

}  // namespace monitorlink
