#pragma once
// Bytes waiting to go to the computer, in order. Data and protocol bytes are kept apart
// so that a purge can drop the data the computer has not been sent yet while the
// answers it waits for still go out; a client may also hold everything for a while.

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace modemsim {

class OutputQueue {
 public:
  // Wire bytes: modem data (already escaped for the wire), or protocol bytes.
  void AppendData(std::string_view wire) { Append(true, wire); }
  void AppendProtocol(std::string_view wire) { Append(false, wire); }

  // What to write next; empty when nothing waits or while held.
  std::string_view Next() const;
  // `count` bytes of Next() were written.
  void Consume(size_t count);

  // Drops the data not begun yet. Data already partly written is finished, so that
  // the stream never breaks inside a doubled IAC.
  void DropUnsentData();

  void SetHeld(bool held) { held_ = held; }
  bool empty() const { return chunks_.empty(); }
  void Clear();

 private:
  struct Chunk {
    bool data;
    std::string bytes;
  };

  void Append(bool data, std::string_view wire);

  std::deque<Chunk> chunks_;
  size_t front_written_ = 0;  // bytes of the first chunk already written
  bool held_ = false;
};

}  // namespace modemsim
