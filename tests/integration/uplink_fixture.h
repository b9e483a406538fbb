#pragma once
// What the agent's uplink tests run beside the real agent: opc-sim as a child process
// whose JSON lines are collected as they come (so its output never backs up while the
// test waits), its control socket, and a small HTTP proxy that answers by itself.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"

namespace tarnwick::testing_support {

// Two servers of the agent's tests: the second listens on another loopback address
// with the same port, since the port is one setting for all servers.
inline const std::string kFirst = "127.0.0.1";
inline const std::string kSecond = "127.0.0.2";

// Waits until `condition` holds, looking every 20 ms; false when `limit` passed first.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit);

class OpcSimProcess {
 public:
  // Starts opc-sim with `options` (and a control socket at `control_path`) and reads
  // its port from the first line.
  OpcSimProcess(const std::vector<std::string>& options, const std::string& control_path);
  ~OpcSimProcess();

  int port() const { return port_; }
  // The "message" lines so far, in arrival order.
  std::vector<nlohmann::json> Messages() const;
  // The messages of `kind` so far.
  std::vector<nlohmann::json> MessagesOfKind(int kind) const;
  // Waits until `condition` holds for the messages so far.
  bool WaitForMessages(const std::function<bool(const std::vector<nlohmann::json>&)>& condition,
                       std::chrono::milliseconds limit) const;
  // One control command; returns opc-sim's answer line ("ok" or "error: ...").
  std::string Control(const std::string& command) const;

 private:
  void Read();

  std::string control_path_;
  ::testing_support::ChildProcess child_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<nlohmann::json> messages_;
  std::thread reader_;
};

// An HTTP proxy on 127.0.0.1 that answers every request itself with `code` and no body,
// unless bodies are queued, and keeps what it was asked.
class AnsweringProxy {
 public:
  struct Request {
    std::string request_line;         // "POST http://host:port/ HTTP/1.0"
    std::string proxy_authorization;  // the header's value, or ""
    std::string body;
  };

  explicit AnsweringProxy(int code);
  ~AnsweringProxy();

  int port() const { return port_; }
  std::vector<Request> Requests() const;
  // A body for one answer, sent as it is (an answer line the agent is to take apart);
  // queued bodies go out one per answer, in order.
  void QueueBody(std::string body);

 private:
  void Serve();
  void Answer(int connection);

  int code_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
  std::deque<std::string> bodies_;
  std::thread server_;
};

// A server on 127.0.0.1 that misbehaves in one way with every connection, for the
// agent's server faults. It counts the connections it took.
class MisbehavingServer {
 public:
  enum class Fault {
    kGarbage,      // reads the request, answers bytes that are no HTTP, closes
    kEndlessBody,  // answers the acceptance code, then a body that never ends
    kCloseAtOnce,  // closes every connection without reading
    kSilence,      // reads the request and never answers
    kTlsGarbage,   // answers a TLS client's hello with bytes that are no TLS, closes
  };

  explicit MisbehavingServer(Fault fault);
  ~MisbehavingServer();  // closes the listener and every connection

  int port() const { return port_; }
  int connections() const { return connections_; }

 private:
  void Serve();
  void Misbehave(int connection);

  Fault fault_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread server_;
};

}  // namespace tarnwick::testing_support
