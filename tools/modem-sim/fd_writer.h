#pragma once
// Writes an OutputQueue to a non-blocking descriptor without ever blocking the loop:
// what the descriptor does not take at once goes out when the loop sees it writable.

#include <functional>
#include <optional>

#include "tools/modem-sim/event_loop.h"
#include "tools/modem-sim/output_queue.h"

namespace modemsim {

class FdWriter {
 public:
  enum class Kind { kSocket, kTerminal };
  using ErrorHandler = std::function<void(int error)>;

  // `fd` and `queue` must outlive the writer. `on_error` runs from the loop, never from
  // inside Flush(), once a write failed (with its errno); nothing is written after that.
  FdWriter(EventLoop& loop, int fd, Kind kind, OutputQueue& queue, ErrorHandler on_error);
  ~FdWriter();
  FdWriter(const FdWriter&) = delete;
  FdWriter& operator=(const FdWriter&) = delete;

  // Writes what the queue has for the descriptor now.
  void Flush();
  bool failed() const { return failed_; }

 private:
  EventLoop& loop_;
  const int fd_;
  const Kind kind_;
  OutputQueue& queue_;
  ErrorHandler on_error_;
  bool watching_ = false;  // waiting for the descriptor to become writable
  std::optional<EventLoop::TimerId> error_report_;
  bool failed_ = false;
};

}  // namespace modemsim
