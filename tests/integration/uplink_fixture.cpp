/*
 * Test doubles for integration tests: a child process running opc-sim, a loopback HTTP proxy that
 * answers with a fixed status code, and a loopback server that breaks each connection in one
 * chosen way. Each starts a background thread in its constructor and stops it in its destructor by
 * setting `stopping_` and joining. The threads poll in 50–100 ms steps, so a stop is noticed
 * within one step. What the threads record is shared through `mutex_`, and getters return copies.
 * `WaitUntil` lets a test poll those copies until a condition holds.
 */
#include "tests/integration/uplink_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "tarnwick/uplink/acceptance_code.h"

namespace tarnwick::testing_support {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Built from the `DV_BIN_DIR` macro when static objects are initialised.
const std::string kOpcSim = std::string(DV_BIN_DIR) + "/opc-sim";

// The argument list is the program path, then `--control` with its path, then the caller's options
// in order.
std::vector<std::string> OpcSimArguments(const std::vector<std::string>& options,
                                         const std::string& control_path) {
  std::vector<std::string> args = {kOpcSim, "--control", control_path};
  args.insert(args.end(), options.begin(), options.end());
  return args;
}

// A listening TCP socket on a free port of 127.0.0.1, which may be taken again at once
// when it closes; sets `port`.
int ListenOnLoopback(int& port, const std::string& who) {
  // Binding port 0 lets the kernel pick a free port, and `getsockname` reads back which one it
  // chose.
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      listen(listener, 16) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error(who + " cannot listen");
  }
  port = ntohs(address.sin_port);
  return listener;
}

}  // namespace

// The condition is checked before the first sleep, so one already true returns at once. A zero
// limit gives exactly one check. After that the condition is rechecked every 20 ms until it holds
// or the deadline has passed.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// --- opc-sim ------------------------------------------------------------------------

OpcSimProcess::OpcSimProcess(const std::vector<std::string>& options,
                             const std::string& control_path)
    : control_path_(control_path), child_(OpcSimArguments(options, control_path)) {
  const std::optional<std::string> first = child_.ReadLine(20s);
  const std::string prefix = "listening on ";
  if (!first || first->rfind(prefix, 0) != 0) {
    throw std::runtime_error("opc-sim did not start: " + first.value_or("") + " " +
                             child_.error_output());
  }
  port_ = std::stoi(first->substr(first->rfind(':') + 1));
  // The reader starts only after the first line has been consumed, so `Read` never sees the
  // startup line.
  reader_ = std::thread([this] { Read(); });
}

OpcSimProcess::~OpcSimProcess() {
  // `Read` checks `stopping_` only after a read times out or finds no line. The child is signalled
  // first so that its output ends and the join can finish.
  child_.Signal(SIGTERM);
  stopping_ = true;
  reader_.join();
}

void OpcSimProcess::Read() {
  while (true) {
    const std::optional<std::string> line = child_.ReadLine(100ms);
    if (!line) {
      if (stopping_) return;
      continue;
    }
    // Parsing does not throw: lines that are not JSON, and events other than "message", are
    // skipped.
    json event = json::parse(*line, nullptr, false);
    if (event.is_discarded() || event.value("event", "") != "message") continue;
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(event));
  }
}

// Returns a copy taken under the lock, so callers can iterate while the reader keeps appending.
std::vector<json> OpcSimProcess::Messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

std::vector<json> OpcSimProcess::MessagesOfKind(int kind) const {
  std::vector<json> found;
  for (const json& m : Messages()) {
    // A message without "kind" counts as -1.
    if (m.value("kind", -1) == kind) found.push_back(m);
  }
  return found;
}

bool OpcSimProcess::WaitForMessages(const std::function<bool(const std::vector<json>&)>& condition,
                                    std::chrono::milliseconds limit) const {
  // Each check takes a fresh snapshot of the messages.
  return WaitUntil([&] { return condition(Messages()); }, limit);
}

// Each command opens a new connection to the Unix control socket, sends one newline-terminated
// line and returns the reply up to its first newline. The newline is not included. Reading also
// stops at end of stream or on error.
std::string OpcSimProcess::Control(const std::string& command) const {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path too long for `sun_path` is cut short. The zeroed struct keeps it null-terminated.
  std::strncpy(address.sun_path, control_path_.c_str(), sizeof(address.sun_path) - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    throw std::runtime_error("cannot reach opc-sim's control socket " + control_path_);
  }
  const std::string line = command + "\n";
  if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    close(fd);
    throw std::runtime_error("cannot write to opc-sim's control socket");
  }
  std::string answer;
  char c = 0;
  while (read(fd, &c, 1) == 1 && c != '\n')
    answer += c;
  close(fd);
  return answer;
}

// --- the proxy ----------------------------------------------------------------------

AnsweringProxy::AnsweringProxy(int code) : code_(code) {
  listener_ = ListenOnLoopback(port_, "the proxy");
  server_ = std::thread([this] { Serve(); });
}

AnsweringProxy::~AnsweringProxy() {
  stopping_ = true;
  // The listener is closed only after the join, because `Serve` keeps polling it until then.
  server_.join();
  close(listener_);
}

std::vector<AnsweringProxy::Request> AnsweringProxy::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void AnsweringProxy::QueueBody(std::string body) {
  std::lock_guard lock(mutex_);
  bodies_.push_back(std::move(body));
}

void AnsweringProxy::Serve() {
  // Connections are handled one at a time on this thread and closed after a single answer.
  while (!stopping_) {
    pollfd ready{listener_, POLLIN, 0};
    if (poll(&ready, 1, 50) <= 0) continue;
    const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    Answer(connection);
    close(connection);
  }
}

void AnsweringProxy::Answer(int connection) {
  std::string received;
  char buffer[4096];
  size_t header_end = std::string::npos;
  size_t body_size = 0;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    // The request is complete once the body declared by Content-Length has arrived after the blank
    // line. For example, with the blank line at offset 40 and "Content-Length: 10", reading stops
    // when 54 bytes are held. Without that header, the body size is 0.
    if (header_end != std::string::npos && received.size() >= header_end + 4 + body_size) break;
    pollfd ready{connection, POLLIN, 0};
    if (poll(&ready, 1, 50) <= 0) continue;
    const ssize_t got = read(connection, buffer, sizeof(buffer));
    if (got <= 0) break;
    received.append(buffer, static_cast<size_t>(got));
    if (header_end == std::string::npos) {
      header_end = received.find("\r\n\r\n");
      if (header_end == std::string::npos) continue;
      const std::string head = received.substr(0, header_end);
      // The match is case-sensitive. `stoul` reads the digits and stops at the following CR.
      const size_t length = head.find("Content-Length: ");
      if (length != std::string::npos) body_size = std::stoul(head.substr(length + 16));
    }
  }
  // A request whose head never ended within 5 s, or before the peer closed, is neither recorded
  // nor answered.
  if (header_end == std::string::npos) return;
  Request request;
  const std::string head = received.substr(0, header_end);
  request.request_line = head.substr(0, head.find("\r\n"));
  const std::string auth = "Proxy-Authorization: ";
  if (const size_t at = head.find(auth); at != std::string::npos) {
    const size_t end = head.find("\r\n", at);
    // If this is the last header, no CRLF follows it inside `head`, and `substr` takes the rest of
    // the head.
    request.proxy_authorization = head.substr(at + auth.size(), end - at - auth.size());
  }
  request.body = received.substr(header_end + 4);
  std::string body;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
    // Queued bodies are handed out first in, first out, one per request. When the queue is empty
    // the answer has an empty body with Content-Length 0.
    if (!bodies_.empty()) {
      body = std::move(bodies_.front());
      bodies_.pop_front();
    }
  }
  // Every answer carries the status code `code_` and the reason text "Proxied".
  const std::string answer = "HTTP/1.0 " + std::to_string(code_) +
                             " Proxied\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\n\r\n" + body;
  [[maybe_unused]] const ssize_t sent = write(connection, answer.data(), answer.size());
}

MisbehavingServer::MisbehavingServer(Fault fault) : fault_(fault) {
  listener_ = ListenOnLoopback(port_, "the misbehaving server");
  server_ = std::thread([this] { Serve(); });
}

MisbehavingServer::~MisbehavingServer() {
  stopping_ = true;
  server_.join();
  close(listener_);
}

void MisbehavingServer::Serve() {
  std::vector<std::thread> connections;
  while (!stopping_) {
    pollfd ready{listener_, POLLIN, 0};
    if (poll(&ready, 1, 50) <= 0) continue;
    const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    // Counts every accepted connection, including those with the close-at-once fault.
    ++connections_;
    // One thread per connection, so a connection that streams forever or stays silent does not
    // block new connections.
    connections.emplace_back([this, connection] {
      Misbehave(connection);
      close(connection);
    });
  }
  // The connection threads also watch `stopping_`, so these joins end once the accept loop has
  // ended.
  for (std::thread& connection : connections)
    connection.join();
}

void MisbehavingServer::Misbehave(int connection) {
  if (fault_ == Fault::kCloseAtOnce) return;
  // What the client sends first: the request's head, or a TLS client hello.
  char buffer[4096];
  // Waits up to 5 s for the client's first bytes and reads them once. If nothing arrives, the
  // fault is still applied. If the peer closes first, the connection is dropped.
  for (const auto deadline = std::chrono::steady_clock::now() + 5s;
       !stopping_ && std::chrono::steady_clock::now() < deadline;) {
    pollfd ready{connection, POLLIN, 0};
    if (poll(&ready, 1, 50) <= 0) continue;
    if (read(connection, buffer, sizeof buffer) <= 0) return;
    break;
  }
  auto send_all = [&](const std::string& bytes) {
    // `MSG_NOSIGNAL` keeps a write to a closed peer from raising SIGPIPE. Such a write just
    // returns false.
    return send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  };
  switch (fault_) {
    case Fault::kGarbage:
      send_all("\x01\x02 this is no HTTP \xff\xfe\r\n\r\n");
      return;
    case Fault::kTlsGarbage:
      send_all("this is no TLS either\r\n");
      return;
    case Fault::kEndlessBody: {
      // A status line with the acceptance code and no Content-Length. Chunks of 64 KiB follow
      // until a send fails or the server stops.
      send_all("HTTP/1.0 " + std::to_string(kAcceptanceCode) + " OK\r\n\r\n");
      const std::string chunk(64 * 1024, 'x');
      while (!stopping_ && send_all(chunk)) {
      }
      return;
    }
    case Fault::kSilence:
      while (!stopping_) {
        pollfd ready{connection, POLLIN, 0};
        // Incoming bytes are read and discarded without any reply, until the peer closes or the
        // server stops.
        if (poll(&ready, 1, 50) > 0 && read(connection, buffer, sizeof buffer) <= 0) return;
      }
      return;
    case Fault::kCloseAtOnce:
      return;
  }
}

}  // namespace tarnwick::testing_support
