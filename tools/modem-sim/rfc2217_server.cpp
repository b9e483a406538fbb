#include "tools/modem-sim/rfc2217_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "tools/modem-sim/fd_writer.h"
#include "tools/modem-sim/rfc2217_session.h"
#include "tools/modem-sim/unique_fd.h"

namespace modemsim {

struct Rfc2217Server::Client {
  Client(EventLoop& loop, UniqueFd socket, LineListener& listener, const ModemSignals& signals,
         FdWriter::ErrorHandler on_error)
      : fd(std::move(socket)),
        session(listener, signals),
        writer(loop, fd.get(), FdWriter::Kind::kSocket, session.output(), std::move(on_error)) {}

  UniqueFd fd;
  Rfc2217Session session;
  FdWriter writer;
};

namespace {

std::runtime_error ListenError(uint16_t port, const char* what, int error) {
  return std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + what +
                            ": " + std::strerror(error));
}

}  // namespace

Rfc2217Server::Rfc2217Server(EventLoop& loop, LineListener& listener, uint16_t port)
    : loop_(loop), listener_(listener) {
  listen_fd_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  const int fd = listen_fd_.get();
  if (fd < 0) throw ListenError(port, "socket", errno);
  // A restarted simulator gets its port back while the last run's sockets linger.
  const int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    throw ListenError(port, "SO_REUSEADDR", errno);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    throw ListenError(port, "bind", errno);
  }
  if (::listen(fd, 4) != 0) throw ListenError(port, "listen", errno);
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw ListenError(port, "getsockname", errno);
  }
  port_ = ntohs(address.sin_port);
  loop_.AddReader(fd, [this] { Accept(); });
}

Rfc2217Server::~Rfc2217Server() {
  if (client_) loop_.RemoveReader(client_->fd.get());
  client_.reset();
  loop_.RemoveReader(listen_fd_.get());
}

void Rfc2217Server::SendToComputer(std::string_view bytes) {
  if (!client_) return;
  client_->session.Send(bytes);
  Flush();
}

void Rfc2217Server::SetSignals(const ModemSignals& signals) {
  signals_ = signals;
  if (!client_) return;
  client_->session.SetSignals(signals);
  Flush();
}

void Rfc2217Server::Disconnect() {
  if (!client_) return;
  Flush();  // what the modem sent before goes out first
  Detach();
}

void Rfc2217Server::Accept() {
  UniqueFd fd(::accept4(listen_fd_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
  if (!fd.valid()) {
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
      std::fprintf(stderr, "modem-sim: accept on 127.0.0.1:%u: %s\n", port_, std::strerror(errno));
    }
    return;
  }
  // A computer that closed and at once connected again finds its old connection still
  // here when both show up in the same turn of the loop; let that one end first. (A
  // few reads at most: one that keeps sending is not going away.)
  for (int reads = 0; reads < 16 && ReadClient(); ++reads) {
  }
  if (client_) {
    std::fprintf(stderr, "modem-sim: a second computer was turned away; one is attached\n");
    return;  // closing the socket tells it so
  }
  // The line carries short exchanges (a command, an answer) that must not wait.
  const int on = 1;
  ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

  const int client_fd = fd.get();
  client_ = std::make_unique<Client>(loop_, std::move(fd), listener_, signals_, [this](int error) {
    // EPIPE and ECONNRESET: it hung up, nothing to report.
    if (error != EPIPE && error != ECONNRESET) {
      std::fprintf(stderr, "modem-sim: writing to the computer: %s\n", std::strerror(error));
    }
    Detach();
  });
  loop_.AddReader(client_fd, [this] { ReadClient(); });
  listener_.OnComputerAttached(true);
  client_->session.ReportSettings();
  Flush();
}

bool Rfc2217Server::ReadClient() {
  if (!client_) return false;
  char buffer[4096];
  const ssize_t count = ::recv(client_->fd.get(), buffer, sizeof buffer, 0);
  if (count > 0) {
    client_->session.Receive(std::string_view(buffer, static_cast<size_t>(count)));
    Flush();
    return true;
  }
  if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return false;
  // End of stream, or a reset: the computer went away either way.
  Detach();
  return false;
}

void Rfc2217Server::Flush() {
  if (client_) client_->writer.Flush();
}

void Rfc2217Server::Detach() {
  if (!client_) return;
  loop_.RemoveReader(client_->fd.get());
  client_.reset();
  listener_.OnComputerAttached(false);
}

}  // namespace modemsim
