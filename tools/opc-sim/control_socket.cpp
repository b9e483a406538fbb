/*
 * Serves opc-sim's control commands on a Unix stream socket from one thread. The constructor binds
 * and listens, then starts Serve, which accepts one connection at a time and hands it to
 * ServeConnection; that buffers incoming bytes, cuts them into lines at '\n' and writes back
 * execute_'s answer plus a newline for each. Every wait also polls a stop pipe, so the destructor
 * can wake the thread by writing one byte, then join it, close the descriptors and unlink the
 * socket file.
 */
#include "tools/opc-sim/control_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace opcsim {
namespace {

std::runtime_error SystemError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    // MSG_NOSIGNAL turns a write to a closed client into an error instead of a SIGPIPE that would
    // end the process.
    const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the client went away; nothing to tell it
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

ControlSocket::ControlSocket(std::string path, Execute execute)
    : path_(std::move(path)), execute_(std::move(execute)) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must also hold the terminating zero, which the memcpy below copies.
  if (path_.empty() || path_.size() >= sizeof(address.sun_path)) {
    throw std::runtime_error("the control socket path must have 1 to " +
                             std::to_string(sizeof(address.sun_path) - 1) + " characters");
  }
  std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw SystemError("socket");
  ::unlink(path_.c_str());
  if (::bind(listen_fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listen_fd_, 4) != 0 || ::pipe2(stop_pipe_, O_CLOEXEC) != 0) {
    // The error is built before close so that errno still describes the failed call.
    const std::runtime_error error = SystemError("control socket " + path_);
    ::close(listen_fd_);
    throw error;
  }
  thread_ = std::thread([this] { Serve(); });
}

ControlSocket::~ControlSocket() {
  const char stop = 1;
  (void)!::write(stop_pipe_[1], &stop, 1);
  thread_.join();
  ::close(listen_fd_);
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
  ::unlink(path_.c_str());
}

bool ControlSocket::WaitReadable(int fd) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
  while (true) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // The stop pipe is checked first, so a stop request wins even when the other descriptor is
    // ready too.
    if (fds[1].revents != 0) return false;
    if (fds[0].revents != 0) return true;
  }
}

void ControlSocket::Serve() {
  while (WaitReadable(listen_fd_)) {
    const int connection = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    ServeConnection(connection);
    ::close(connection);
  }
}

void ControlSocket::ServeConnection(int connection) {
  std::string pending;
  char buffer[512];
  while (WaitReadable(connection)) {
    const ssize_t n = ::recv(connection, buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the client closed; a last line with no '\n' is never executed.
    if (n <= 0) return;
    pending.append(buffer, static_cast<size_t>(n));
    size_t newline;
    while ((newline = pending.find('\n')) != std::string::npos) {
      // The line excludes '\n' but keeps any '\r', which execute_ receives as is.
      const std::string line = pending.substr(0, newline);
      pending.erase(0, newline + 1);
      WriteAll(connection, execute_(line) + "\n");
    }
  }
}

}  // namespace opcsim
