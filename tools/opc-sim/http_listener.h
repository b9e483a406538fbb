#pragma once
// opc-sim's HTTP or HTTPS listener on one address and port. It can be taken down (the
// listening socket is closed, so clients are refused) and brought up again on the same
// port. The port is never shared with another listener: a busy one is an error.

#include <httplib.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace opcsim {

struct TlsFiles {
  std::string certificate;
  std::string private_key;
};

class HttpListener {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // Nothing is bound until Up(). Port 0 lets the first Up() pick a free port, which
  // later calls reuse.
  HttpListener(std::string address, int port, std::optional<TlsFiles> tls, Handler handler);
  ~HttpListener();
  HttpListener(const HttpListener&) = delete;
  HttpListener& operator=(const HttpListener&) = delete;

  // Binds and serves on a thread of its own; nothing when already up. Throws
  // std::runtime_error when the certificate cannot be loaded or the port cannot be bound
  // ("cannot listen on ADDRESS:PORT: " and the system's reason, such as "Address already
  // in use" when another program listens there); the listener stays down then.
  void Up();
  // Closes the listening socket and waits until the answers under way have gone out.
  void Down();

  int port() const;

 private:
  std::unique_ptr<httplib::Server> MakeServer() const;

  const std::string address_;
  const std::optional<TlsFiles> tls_;
  const Handler handler_;
  mutable std::mutex mutex_;
  int port_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
};

// What every listener serves: one message per connection, and every POST, whatever its
// path and size, handed to `handler` with its whole body.
void ServeMessages(httplib::Server& server, HttpListener::Handler handler);

}  // namespace opcsim
