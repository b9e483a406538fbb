#include "tools/modem-sim/fd_writer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace modemsim {

FdWriter::FdWriter(EventLoop& loop, int fd, Kind kind, OutputQueue& queue, ErrorHandler on_error)
    : loop_(loop), fd_(fd), kind_(kind), queue_(queue), on_error_(std::move(on_error)) {}

FdWriter::~FdWriter() {
  if (watching_) loop_.RemoveWriter(fd_);
  if (error_report_) loop_.Cancel(*error_report_);
}

void FdWriter::Flush() {
  while (!failed_) {
    const std::string_view next = queue_.Next();
    if (next.empty()) return;
    // MSG_NOSIGNAL: a computer that went away is an error to handle, not SIGPIPE.
    const ssize_t written = kind_ == Kind::kSocket
                                ? ::send(fd_, next.data(), next.size(), MSG_NOSIGNAL)
                                : ::write(fd_, next.data(), next.size());
    if (written > 0) {
      queue_.Consume(static_cast<size_t>(written));
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!watching_) {
        watching_ = true;
        loop_.AddWriter(fd_, [this] {
          watching_ = false;
          loop_.RemoveWriter(fd_);
          Flush();
        });
      }
      return;
    }
    failed_ = true;
    const int error = errno;
    error_report_ = loop_.After(std::chrono::milliseconds(0), [this, error] {
      error_report_.reset();
      ErrorHandler handler = on_error_;  // the handler may well destroy this writer
      handler(error);
    });
  }
}

}  // namespace modemsim
