#pragma once
// What the client has queued for the server and the socket has not taken yet: data
// (stored with IAC doubled) and protocol commands, in the order they were queued.
// Data is counted both ways: as wire bytes, which the bound applies to, and as the
// caller's bytes, which is what the port driver asks about.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

namespace dialvane::rfc2217 {

class OutgoingBuffer {
 public:
  // The most data, as wire bytes, held at once: 64 KiB.
  static constexpr std::size_t kDataLimit = 64 * 1024;

  // Queues as many leading bytes of `data` as fit under kDataLimit; answers how many.
  std::size_t AppendData(std::span<const std::uint8_t> data);
  // Queues a complete protocol command (already encoded). Commands are not bounded:
  // they are few and short, and dropping one would leave the line misconfigured.
  void AppendCommand(std::span<const std::uint8_t> wire);

  // The next contiguous wire bytes that may go out: empty when nothing is queued, or
  // when the next byte is data and `hold_data` is set (commands queued behind that
  // data wait with it, so that everything reaches the server in order).
  std::span<const std::uint8_t> Sendable(bool hold_data) const;
  // The first `count` bytes of Sendable() went out.
  void Consume(std::size_t count);

  // Throws the queued data away and keeps the commands. When the socket took the first
  // half of a doubled IAC, the second half stays, or the server would read the next
  // byte as a command.
  void DropData();

  bool empty() const { return segments_.empty(); }
  // Caller's bytes not completely written (a half-written IAC pair counts as queued).
  std::size_t queued_data() const { return queued_data_; }
  // Wire bytes of data not written.
  std::size_t data_wire_size() const { return data_wire_size_; }

 private:
  struct Segment {
    bool data = false;
    std::vector<std::uint8_t> wire;
    std::size_t sent = 0;
    std::size_t data_left = 0;  // caller's bytes of this segment not completely written
    bool half_pair = false;     // the first IAC of a doubled pair was written
  };

  std::deque<Segment> segments_;
  std::size_t queued_data_ = 0;
  std::size_t data_wire_size_ = 0;
};

}  // namespace dialvane::rfc2217
