/*
 * Keeps queued output as a deque of segments, each either a run of escaped data or a single
 * command, and counts data both as wire bytes against kDataLimit and as caller bytes. AppendData
 * extends the last data segment or starts a new one, and Sendable exposes the unsent tail of the
 * front segment. Consume advances through segments and lowers the counters, while DropData removes
 * the data but preserves the commands and any half-written IAC pair.
 */
#include "dialvane/serial/rfc2217_output.h"

#include <algorithm>
#include <cassert>

#include "dialvane/serial/rfc2217_codec.h"

namespace dialvane::rfc2217 {

std::size_t OutgoingBuffer::AppendData(std::span<const std::uint8_t> data) {
  // An IAC costs two wire bytes, and the first byte that does not fit stops the count: with one
  // byte of room, a leading 0xFF is refused and 0 is returned.
  std::size_t room = kDataLimit - data_wire_size_;
  std::size_t taken = 0;
  for (; taken < data.size(); ++taken) {
    const std::size_t cost = data[taken] == kIac ? 2 : 1;
    if (cost > room) break;
    room -= cost;
  }
  if (taken == 0) return 0;

  // Data appended after a command starts a new segment, which keeps data and commands in queue
  // order.
  if (segments_.empty() || !segments_.back().data) segments_.emplace_back().data = true;
  Segment& segment = segments_.back();
  // A segment the socket has taken part of keeps its written bytes until it is
  // complete; drop them before it grows, so a steady stream does not pile them up.
  if (segment.sent > 0) {
    segment.wire.erase(segment.wire.begin(),
                       segment.wire.begin() + static_cast<std::ptrdiff_t>(segment.sent));
    segment.sent = 0;
  }
  const std::size_t before = segment.wire.size();
  AppendEscaped(data.first(taken), segment.wire);
  data_wire_size_ += segment.wire.size() - before;
  segment.data_left += taken;
  queued_data_ += taken;
  return taken;
}

void OutgoingBuffer::AppendCommand(std::span<const std::uint8_t> wire) {
  if (wire.empty()) return;
  Segment& segment = segments_.emplace_back();
  segment.wire.assign(wire.begin(), wire.end());
}

std::span<const std::uint8_t> OutgoingBuffer::Sendable(bool hold_data) const {
  if (segments_.empty()) return {};
  const Segment& front = segments_.front();
  if (front.data && hold_data) return {};
  return std::span<const std::uint8_t>(front.wire).subspan(front.sent);
}

void OutgoingBuffer::Consume(std::size_t count) {
  while (count > 0 && !segments_.empty()) {
    Segment& front = segments_.front();
    const std::size_t step = std::min(count, front.wire.size() - front.sent);
    if (front.data) {
      for (std::size_t i = front.sent; i < front.sent + step; ++i) {
        // Only the second byte of a doubled IAC completes a caller byte and the first is skipped,
        // so data_left and queued_data_ drop once per pair, even when the pair is split across two
        // Consume calls.
        if (front.half_pair) {
          front.half_pair = false;
        } else if (front.wire[i] == kIac) {
          front.half_pair = true;
          continue;
        }
        --front.data_left;
        --queued_data_;
      }
      data_wire_size_ -= step;
    }
    front.sent += step;
    count -= step;
    if (front.sent == front.wire.size()) segments_.pop_front();
  }
  assert(count == 0);
}

void OutgoingBuffer::DropData() {
  std::deque<Segment> kept;
  for (Segment& segment : segments_) {
    if (!segment.data) {
      kept.push_back(std::move(segment));
    } else if (segment.half_pair) {
      Segment rest;
      rest.data = true;
      rest.wire = {kIac};
      rest.data_left = 1;
      rest.half_pair = true;
      kept.push_back(std::move(rest));
    }
  }
  segments_ = std::move(kept);
  queued_data_ = 0;
  data_wire_size_ = 0;
  for (const Segment& segment : segments_) {
    if (!segment.data) continue;
    queued_data_ += segment.data_left;
    data_wire_size_ += segment.wire.size() - segment.sent;
  }
}

}  // namespace dialvane::rfc2217
