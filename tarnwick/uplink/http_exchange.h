#pragma once
// One HTTP(S) POST of an uplink message to one server, as the sender makes it: an
// HTTP/1.0-style request to the server's root path, the message text as a form body,
// basic authentication when a user name is set, an optional proxy, and TLS that
// verifies the server's certificate and name unless told otherwise.
//
// libcurl with OpenSSL does the work, one easy handle per exchange. Nothing here logs;
// the caller decides what a failure means.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick {

// [OpcServers]: how the agent reaches its servers.
struct ServerConnection {
  bool ssl = false;
  std::string user;
  std::string password;
  bool use_port = false;
  int32_t port = 80;
  // PEM file of certificates trusted beside the system's own (empty: none).
  std::string ca_file;
  // Turns the verification of the server's certificate and name off.
  bool insecure = false;
};

// [Proxy]: the HTTP proxy the agent goes through when it is enabled.
struct ProxySettings {
  bool use_proxy = false;
  std::string address;
  int32_t port = 3128;
  std::string user;
  std::string password;
};

// What came of one exchange.
struct HttpAnswer {
  // An answer arrived (whatever its code); false when the server could not be reached,
  // did not answer within the limit, or the TLS handshake failed.
  bool answered = false;
  long code = 0;     // the HTTP result code of the answer
  std::string body;  // the answer's body as received
  // The transport's own description of what went wrong; empty when nothing did.
  std::string error_text;
};

// "443" with SSL, "80" without; the configured port in decimal when use-port is set.
std::string PortText(const ServerConnection& connection);

// "https://" or "http://", the address, ":", the port text, "/".
std::string ServerUrl(std::string_view address, const ServerConnection& connection);

// Whether a message to `address` goes around the proxy even when the proxy is enabled:
// addresses that begin with the characters "192" (taken for the local network). The
// test is on the text as configured, so "1920.example" goes around it too.
bool BypassesProxy(std::string_view address);

// POSTs `body` unchanged, with MIME type "application/x-www-form-urlencoded", to
// ServerUrl(address, connection), giving up after `limit`. With the proxy enabled and
// the address not bypassing it, goes through the proxy (address and credentials with
// blanks removed, the port as decimal text). Never throws for a network failure: the
// answer says what happened.
HttpAnswer PostToServer(std::string_view address, const std::string& body,
                        const ServerConnection& connection, const ProxySettings& proxy,
                        std::chrono::milliseconds limit);

}  // namespace tarnwick
