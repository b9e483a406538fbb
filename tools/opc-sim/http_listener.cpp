#include "tools/opc-sim/http_listener.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "tools/opc-sim/listen_socket_options.h"

namespace opcsim {
namespace {

// "cannot listen on WHERE", and the system's reason when the bind left one.
std::runtime_error CannotListen(const std::string& where, int error) {
  std::string text = "cannot listen on " + where;
  if (error != 0) text += std::string(": ") + std::strerror(error);
  return std::runtime_error(text);
}

}  // namespace

void ServeMessages(httplib::Server& server, HttpListener::Handler handler) {
  // The agent sends one message per connection; closing after each answer also lets
  // Down() finish without waiting out idle keep-alive connections.
  server.set_keep_alive_max_count(1);
  // The body is read through a content reader: the library's own reading refuses a
  // form body above 8 KiB with 413 (a limit built into the library), and the agent's GRP
  // daily history messages (kind 52) are larger.
  server.Post(".*", [handler = std::move(handler)](const httplib::Request& request,
                                                   httplib::Response& response,
                                                   const httplib::ContentReader& read) {
    httplib::Request with_body = request;
    read([&with_body](const char* data, size_t length) {
      with_body.body.append(data, length);
      return true;
    });
    handler(with_body, response);
  });
}

HttpListener::HttpListener(std::string address, int port, std::optional<TlsFiles> tls,
                           Handler handler)
    : address_(std::move(address)),
      tls_(std::move(tls)),
      handler_(std::move(handler)),
      port_(port) {}

HttpListener::~HttpListener() {
  Down();
}

std::unique_ptr<httplib::Server> HttpListener::MakeServer() const {
  std::unique_ptr<httplib::Server> server;
  if (tls_) {
    auto secure =
        std::make_unique<httplib::SSLServer>(tls_->certificate.c_str(), tls_->private_key.c_str());
    if (!secure->is_valid()) {
      throw std::runtime_error("cannot load the certificate " + tls_->certificate +
                               " and the key " + tls_->private_key);
    }
    server = std::move(secure);
  } else {
    server = std::make_unique<httplib::Server>();
  }
  server->set_socket_options(SetListenSocketOptions);
  ServeMessages(*server, handler_);
  return server;
}

void HttpListener::Up() {
  std::lock_guard lock(mutex_);
  if (server_) return;
  std::unique_ptr<httplib::Server> server = MakeServer();
  // The library keeps the bind's errno ("Address already in use" for a busy port).
  errno = 0;
  if (port_ == 0) {
    const int bound = server->bind_to_any_port(address_);
    if (bound < 0) throw CannotListen(address_, errno);
    port_ = bound;
  } else if (!server->bind_to_port(address_, port_)) {
    throw CannotListen(address_ + ":" + std::to_string(port_), errno);
  }
  server_ = std::move(server);
  thread_ = std::thread([server = server_.get()] { server->listen_after_bind(); });
  // stop() is ignored by a server that has not entered its accept loop yet, which would
  // leave Down() waiting for a loop that never ends.
  while (!server_->is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void HttpListener::Down() {
  std::lock_guard lock(mutex_);
  if (!server_) return;
  server_->stop();
  thread_.join();
  server_.reset();
}

int HttpListener::port() const {
  std::lock_guard lock(mutex_);
  return port_;
}

}  // namespace opcsim
