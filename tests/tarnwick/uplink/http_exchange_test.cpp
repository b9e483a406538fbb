// The agent's HTTP(S) exchange against the real opc-sim, against a raw socket that shows
// the exact request bytes, and through a small proxy of the test's own.

#include "tarnwick/uplink/http_exchange.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "common/packed_record.h"
#include "tarnwick/uplink/acceptance_code.h"
#include "tarnwick/uplink/message_codec.h"
#include "tests/tarnwick/uplink/opc_sim_process.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tarnwick::HttpAnswer;
using tarnwick::ProxySettings;
using tarnwick::ServerConnection;
using tarnwick::testing_support::OpcSim;
using testing_support::ChildProcess;

// Largest answer body the exchange is expected to keep. The cap test sends exactly this many bytes
// and then one more.
constexpr size_t kAnswerBodyCap = 1024 * 1024;

// A kind-99 message with an empty body, encoded as the agent sends it. The sim reports it as kind
// 99, so it serves as a small valid request.
std::string KeepAlive(const std::string& agent) {
  return tarnwick::EncodeMessage(tarnwick::BuildMessage(99, agent, {}));
}

std::string Base64(const std::string& text) {
  // Holds 4 characters per started group of 3 input bytes, plus one for the NUL that
  // EVP_EncodeBlock writes. For "opc:p w:1" (9 bytes) that is 4 x ((9 + 2) / 3) + 1 = 13; the
  // returned length, 12, drops the NUL.
  std::string encoded(4 * ((text.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                     reinterpret_cast<const unsigned char*>(text.data()),
                                     static_cast<int>(text.size()));
  encoded.resize(static_cast<size_t>(length));
  return encoded;
}

// Lets tests check that a failure comes back within a bound instead of waiting out the whole
// limit.
std::chrono::milliseconds Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start);
}

// A listening TCP socket on loopback; the port is picked by the system.
int ListenOnLoopback(int& port, bool listen_too = true) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0)
      << std::strerror(errno);
  if (listen_too) {
    EXPECT_EQ(listen(fd, 8), 0) << std::strerror(errno);
  }
  // The zeroed address has port 0, so bind picks a free port; getsockname reads the chosen port
  // back.
  socklen_t size = sizeof(address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  port = ntohs(address.sin_port);
  return fd;
}

// The request line and headers of a captured request, taken apart.
struct CapturedRequest {
  std::string bytes;

  // Cuts after the first CR LF of the blank line, so every header line, the last one included,
  // ends in CR LF for Header's scan.
  std::string Head() const { return bytes.substr(0, bytes.find("\r\n\r\n") + 2); }
  std::string RequestLine() const { return bytes.substr(0, bytes.find("\r\n")); }
  // Everything after the blank line; empty when the head's end was never read.
  std::string Body() const {
    const size_t end = bytes.find("\r\n\r\n");
    return end == std::string::npos ? "" : bytes.substr(end + 4);
  }
  // The value of header `name` (case-insensitive), nullopt when it is missing.
  std::optional<std::string> Header(const std::string& name) const {
    const std::string head = Head();
    // Starts after the request line and steps one CR LF-terminated line at a time.
    size_t line = head.find("\r\n") + 2;
    while (line < head.size()) {
      const size_t end = head.find("\r\n", line);
      const std::string text = head.substr(line, end - line);
      const size_t colon = text.find(':');
      // The part before the colon must match name case-insensitively and have the same length. So
      // "Content-Length-X: 5" is not taken for "Content-Length".
      if (colon != std::string::npos && strncasecmp(text.c_str(), name.c_str(), colon) == 0 &&
          colon == name.size()) {
        // Leading blanks after the colon are skipped. A header with nothing after them gives an
        // empty string, not nullopt.
        const size_t value = text.find_first_not_of(' ', colon + 1);
        return value == std::string::npos ? "" : text.substr(value);
      }
      line = end + 2;
    }
    return std::nullopt;
  }
};

// Takes at most one connection, reads one request (head and Content-Length body), sends
// `answer` and closes. Serves as a fake server and as a fake HTTP proxy.
class OneRequestServer {
 public:
  // The socket is listening before the thread starts. The port is therefore usable as soon as the
  // constructor returns, and a client that connects before Serve polls waits in the backlog.
  explicit OneRequestServer(std::string answer) : answer_(std::move(answer)) {
    listen_fd_ = ListenOnLoopback(port_);
    thread_ = std::thread([this] { Serve(); });
  }
  // Stop joins the thread before the socket is closed, so Serve never polls a closed descriptor.
  ~OneRequestServer() {
    Stop();
    close(listen_fd_);
  }

  int port() const { return port_; }

  // Ends the wait for a client. Whatever connected before this call is counted.
  void Stop() {
    // Setting stop_ ends Serve's 20 ms poll loop. Answer does not look at stop_, so a request
    // already being served is finished first, and request() is complete once join returns.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool connected() const { return connected_; }
  const CapturedRequest& request() const { return request_; }

 private:
  // Polls in 20 ms steps so a stop is seen soon; the first pending connection is answered and ends
  // the thread. After a stop, one last zero-wait poll marks a connection that arrived but was
  // never accepted, which connected() then reports.
  void Serve() {
    while (!stop_) {
      pollfd ready{listen_fd_, POLLIN, 0};
      if (poll(&ready, 1, 20) == 1) {
        Answer();
        return;
      }
    }
    pollfd ready{listen_fd_, POLLIN, 0};
    if (poll(&ready, 1, 0) == 1) connected_ = true;
  }

  // The whole request is read before anything is sent. Shutting down the write side then gives the
  // client end of stream. The tests' HTTP/1.0 answers carry no Content-Length, so that end is
  // where their body ends.
  void Answer() {
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    connected_ = true;
    ReadRequest(fd);
    size_t sent = 0;
    while (sent < answer_.size()) {
      // The client may give up early (the body cap): no SIGPIPE for that.
      const ssize_t n = send(fd, answer_.data() + sent, answer_.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    shutdown(fd, SHUT_WR);
    close(fd);
  }

  // total stays unset until the blank line has arrived, then becomes head plus Content-Length; a
  // request without that header ends at its head. For a 3000-byte body, total = head_end + 4 +
  // 3000. A 10 s silence or end of stream stops the read with whatever has come.
  void ReadRequest(int fd) {
    std::string& bytes = request_.bytes;
    std::optional<size_t> total;
    char buffer[4096];
    while (!total || bytes.size() < *total) {
      pollfd ready{fd, POLLIN, 0};
      if (poll(&ready, 1, 10000) != 1) return;
      const ssize_t n = read(fd, buffer, sizeof(buffer));
      if (n <= 0) return;
      bytes.append(buffer, static_cast<size_t>(n));
      const size_t head_end = bytes.find("\r\n\r\n");
      if (!total && head_end != std::string::npos) {
        const std::optional<std::string> length = request_.Header("Content-Length");
        total = head_end + 4 + (length ? std::stoul(*length) : 0);
      }
    }
  }

  std::string answer_;
  int listen_fd_ = -1;
  int port_ = 0;
  // Both flags are touched by the test thread and the serving thread, hence atomic.
  std::atomic<bool> stop_ = false;
  std::atomic<bool> connected_ = false;
  // Written only by the serving thread; read it only after Stop, whose join orders the two.
  CapturedRequest request_;
  std::thread thread_;
};

// Sets an environment variable for the life of the object, then puts back what was there.
class ScopedEnvironment {
 public:
  // The old value is copied into old_ before setenv replaces it. name_ keeps the caller's pointer,
  // so name must outlive the object; the tests pass string literals.
  ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnvironment() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// use_port makes the given port count instead of the scheme's default (see the URL test below);
// every other field keeps its default.
ServerConnection PlainOnPort(int port) {
  ServerConnection connection;
  connection.use_port = true;
  connection.port = port;
  return connection;
}

TEST(HttpExchangeUrlTest, PortTextAndUrlFollowSslAndUsePort) {
  struct Case {
    bool ssl;
    bool use_port;
    int32_t port;
    const char* port_text;
    const char* url;
  };
  // Without use_port the port field is ignored and the scheme fixes the port (80 or 443). With
  // use_port the field is taken as given, even 80 under https.
  const Case cases[] = {
      {false, false, 8080, "80", "http://10.1.2.3:80/"},
      {true, false, 8080, "443", "https://10.1.2.3:443/"},
      {false, true, 8080, "8080", "http://10.1.2.3:8080/"},
      {true, true, 8443, "8443", "https://10.1.2.3:8443/"},
      {true, true, 80, "80", "https://10.1.2.3:80/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    ServerConnection connection;
    connection.ssl = c.ssl;
    connection.use_port = c.use_port;
    connection.port = c.port;
    EXPECT_EQ(tarnwick::PortText(connection), c.port_text);
    EXPECT_EQ(tarnwick::ServerUrl("10.1.2.3", connection), c.url);
  }
}

TEST(HttpExchangeUrlTest, OnlyAddressesBeginningWith192GoAroundTheProxy) {
  // Only a literal leading "192" bypasses, so "1920.example" does. A leading blank, a scheme, or
  // 192 elsewhere in the name does not.
  const std::pair<const char*, bool> cases[] = {
      {"192.168.1.5", true},
      {"192.0.2.1", true},
      {"1920.example", true},
      // An address is configured without a scheme; one written with it gets no exception.
      {"https://opc", false},
      {"http://opc", false},
      {"http://192.168.1.5", false},
      {"10.0.0.1", false},
      {"19.2.0.1", false},
      {" 192.168.1.5", false},
      {"opc.192.example", false},
      {"httpopc", false},
      {"", false},
  };
  for (const auto& [address, bypasses] : cases) {
    EXPECT_EQ(tarnwick::BypassesProxy(address), bypasses) << "\"" << address << "\"";
  }
}

TEST(HttpExchangeTest, PostReachesOpcSimUnchangedWithUserOnlyWhenSet) {
  OpcSim sim({});
  ASSERT_TRUE(sim.started()) << sim.error_output();
  // One request per user: with the empty user the sim's event must carry no user field, even
  // though a password is set.
  for (const std::string user : {"", "opc"}) {
    SCOPED_TRACE("user \"" + user + "\"");
    ServerConnection connection = PlainOnPort(sim.port());
    connection.user = user;
    connection.password = "secret";
    const std::string text = KeepAlive("Agent-" + user);
    const HttpAnswer answer = tarnwick::PostToServer("127.0.0.1", text, connection, {}, 10s);
    EXPECT_TRUE(answer.answered) << answer.error_text;
    EXPECT_EQ(answer.code, tarnwick::kAcceptanceCode);
    EXPECT_EQ(answer.body, "");
    EXPECT_EQ(answer.error_text, "");

    // The sim reports what it received: the exact text, the decoded kind and the request path.
    const json event = sim.NextEvent();
    EXPECT_EQ(event["text"], text);
    EXPECT_EQ(event["kind"], 99);
    EXPECT_EQ(event["path"], "/");
    EXPECT_EQ(event.contains("user"), !user.empty());
    if (!user.empty()) {
      EXPECT_EQ(event["user"], user);
    }
  }
}

TEST(HttpExchangeTest, ForeignCodeAndAnswerBodyComeBackAsSent) {
  // The sim answers 200 with an announcement of 10.0.0.9. Code and body must come back untouched:
  // the body is a kind-100 message whose short string, read from offset 8, is that address.
  OpcSim sim({"--code", "200", "--announce", "10.0.0.9"});
  ASSERT_TRUE(sim.started()) << sim.error_output();
  const HttpAnswer answer =
      tarnwick::PostToServer("127.0.0.1", KeepAlive("A"), PlainOnPort(sim.port()), {}, 10s);
  ASSERT_TRUE(answer.answered) << answer.error_text;
  EXPECT_EQ(answer.code, 200);
  ASSERT_TRUE(answer.body.starts_with("VOSKAR=")) << answer.body;
  const tarnwick::DecodedMessage announcement =
      tarnwick::DecodeMessage(tarnwick::StripAgentPrefix(answer.body));
  EXPECT_EQ(announcement.kind(), 100);
  EXPECT_EQ(common::PackedReader(announcement.bytes()).GetShortString(8, 32), "10.0.0.9");
  // The size the sim says it sent must equal the body received, so nothing was cut or added.
  EXPECT_EQ(sim.NextEvent()["answer_size"], answer.body.size());
}

TEST(HttpExchangeTest, AnswerLaterThanTheLimitIsNoAnswer) {
  OpcSim sim({"--delay", "3000"});
  ASSERT_TRUE(sim.started()) << sim.error_output();
  // A limit of 0 must not turn into "wait for ever".
  for (const std::chrono::milliseconds limit : {300ms, 0ms}) {
    SCOPED_TRACE(limit.count());
    const auto start = std::chrono::steady_clock::now();
    const HttpAnswer answer =
        tarnwick::PostToServer("127.0.0.1", KeepAlive("A"), PlainOnPort(sim.port()), {}, limit);
    EXPECT_LT(Since(start), 2500ms);
    EXPECT_FALSE(answer.answered);
    EXPECT_NE(answer.error_text.find("timed out"), std::string::npos) << answer.error_text;
  }
}

TEST(HttpExchangeTest, PortWithNothingListeningFailsAtOnce) {
  // Bound but not listening: the port stays ours, and connections to it are refused.
  int port = 0;
  const int fd = ListenOnLoopback(port, /*listen_too=*/false);
  const auto start = std::chrono::steady_clock::now();
  const HttpAnswer answer =
      tarnwick::PostToServer("127.0.0.1", KeepAlive("A"), PlainOnPort(port), {}, 10s);
  // Well under the 10 s limit, so the refusal itself must end the call, not the timeout.
  EXPECT_LT(Since(start), 5s);
  // Closed only after the call, so the port stays bound and refusing throughout.
  close(fd);
  EXPECT_FALSE(answer.answered);
  EXPECT_EQ(answer.code, 0);
  EXPECT_NE(answer.error_text, "");
}

TEST(HttpExchangeWireTest, RequestIsAnHttp10FormPostCarryingTheBodyByteForByte) {
  OneRequestServer server("HTTP/1.0 777 X\r\n\r\nbody");
  // Large enough that a client speaking HTTP/1.1 would ask "Expect: 100-continue", and
  // with every byte value, NUL and CR LF included.
  std::string body;
  for (int i = 0; i < 3000; ++i)
    body.push_back(static_cast<char>(i % 256));
  ServerConnection connection = PlainOnPort(server.port());
  connection.user = "opc";
  connection.password = "p w:1";

  // The password contains a blank and a colon. Authorization must be Basic of "user:password"
  // exactly as set.
  const HttpAnswer answer = tarnwick::PostToServer("127.0.0.1", body, connection, {}, 10s);
  // Stopping first makes sure the serving thread has finished writing request_.
  server.Stop();
  EXPECT_TRUE(answer.answered) << answer.error_text;
  EXPECT_EQ(answer.code, 777);
  EXPECT_EQ(answer.body, "body");

  const CapturedRequest& request = server.request();
  EXPECT_EQ(request.RequestLine(), "POST / HTTP/1.0");
  EXPECT_EQ(request.Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(request.Header("Content-Length"), std::to_string(body.size()));
  EXPECT_EQ(request.Header("Authorization"), "Basic " + Base64("opc:p w:1"));
  EXPECT_EQ(request.Header("Host"), "127.0.0.1:" + std::to_string(server.port()));
  // With no proxy and HTTP/1.0 there must be no Expect, no chunked body and no
  // Proxy-Authorization.
  EXPECT_EQ(request.Header("Expect"), std::nullopt);
  EXPECT_EQ(request.Header("Transfer-Encoding"), std::nullopt);
  EXPECT_EQ(request.Header("Proxy-Authorization"), std::nullopt);
  EXPECT_TRUE(request.Body() == body) << "the body arrived changed";
}

TEST(HttpExchangeWireTest, AnswerBodyIsKeptUpToTheCapAndRefusedBeyondIt) {
  // For the larger body the call must fail with "larger than" and keep nothing. The server's
  // MSG_NOSIGNAL send covers the client closing before all bytes are sent.
  for (const size_t size : {kAnswerBodyCap, kAnswerBodyCap + 1}) {
    SCOPED_TRACE(size);
    OneRequestServer server("HTTP/1.0 777 X\r\n\r\n" + std::string(size, 'v'));
    const HttpAnswer answer =
        tarnwick::PostToServer("127.0.0.1", "VOSKAR=", PlainOnPort(server.port()), {}, 20s);
    server.Stop();
    if (size <= kAnswerBodyCap) {
      EXPECT_TRUE(answer.answered) << answer.error_text;
      EXPECT_EQ(answer.body.size(), size);
    } else {
      EXPECT_FALSE(answer.answered);
      EXPECT_EQ(answer.body, "");
      EXPECT_NE(answer.error_text.find("larger than"), std::string::npos) << answer.error_text;
    }
  }
}

TEST(HttpExchangeProxyTest, ProxyGetsTheFullUrlAndItsTrimmedCredentials) {
  OneRequestServer proxy_server("HTTP/1.0 777 OK\r\n\r\n");
  // The environment's exception list does not overrule the agent's own settings.
  ScopedEnvironment no_proxy("no_proxy", "*");
  ScopedEnvironment no_proxy_upper("NO_PROXY", "*");
  ProxySettings proxy;
  proxy.use_proxy = true;
  // Address, user and password carry blanks and a tab that must be trimmed before use.
  proxy.address = " 127.0.0.1\t";
  proxy.port = proxy_server.port();
  proxy.user = "  squid ";
  proxy.password = " pass word  ";

  // Nothing listens on 47001: the fake proxy answers itself, so the request line shows the full
  // server URL it was asked for.
  const HttpAnswer answer =
      tarnwick::PostToServer("127.0.0.1", KeepAlive("A"), PlainOnPort(47001), proxy, 10s);
  proxy_server.Stop();
  EXPECT_TRUE(answer.answered) << answer.error_text;
  EXPECT_EQ(answer.code, 777);
  const CapturedRequest& request = proxy_server.request();
  EXPECT_EQ(request.RequestLine(), "POST http://127.0.0.1:47001/ HTTP/1.0");
  EXPECT_EQ(request.Header("Proxy-Authorization"), "Basic " + Base64("squid:pass word"));
  EXPECT_EQ(request.Body(), KeepAlive("A"));
}

TEST(HttpExchangeProxyTest, LocalNetworkAddressNeverReachesTheProxy) {
  OneRequestServer proxy_server("HTTP/1.0 777 OK\r\n\r\n");
  ProxySettings proxy;
  proxy.use_proxy = true;
  proxy.address = "127.0.0.1";
  proxy.port = proxy_server.port();

  // A documentation address: nothing answers there, through the proxy or not.
  const HttpAnswer answer =
      tarnwick::PostToServer("192.0.2.1", KeepAlive("A"), PlainOnPort(47001), proxy, 300ms);
  proxy_server.Stop();
  EXPECT_FALSE(answer.answered);
  EXPECT_FALSE(proxy_server.connected());
}

// The agent's proxy settings stay empty while three environment variables point at the fake proxy.
// The request must reach the sim directly, and the fake proxy must get no connection.
TEST(HttpExchangeProxyTest, EnvironmentProxyNeverApplies) {
  OpcSim sim({});
  ASSERT_TRUE(sim.started()) << sim.error_output();
  OneRequestServer proxy_server("HTTP/1.0 777 OK\r\n\r\n");
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy_server.port());
  ScopedEnvironment http_proxy("http_proxy", proxy_url);
  ScopedEnvironment all_proxy("ALL_PROXY", proxy_url);
  ScopedEnvironment all_proxy_lower("all_proxy", proxy_url);

  const std::string text = KeepAlive("Direct");
  const HttpAnswer answer =
      tarnwick::PostToServer("127.0.0.1", text, PlainOnPort(sim.port()), {}, 10s);
  proxy_server.Stop();
  EXPECT_TRUE(answer.answered) << answer.error_text;
  EXPECT_EQ(answer.code, tarnwick::kAcceptanceCode);
  EXPECT_EQ(sim.NextEvent()["text"], text);
  EXPECT_FALSE(proxy_server.connected());
}

// Two HTTPS opc-sims: one with a certificate for 127.0.0.1 issued by a test CA, one with
// a certificate from the same CA for another name.
class HttpExchangeTlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string pattern = (std::filesystem::temp_directory_path() / "http-tls-XXXXXX").string();
    folder_ = new std::filesystem::path(mkdtemp(pattern.data()));
    MakeCa("ca", "Uplink Test CA");
    MakeCa("stranger-ca", "Stranger CA");
    MakeServerCertificate("good", "127.0.0.1", "IP:127.0.0.1");
    MakeServerCertificate("other", "other.example", "DNS:other.example");
    // Our CA second in the file: every certificate of the file counts, not the first.
    std::ofstream(File("bundle.pem")) << Read("stranger-ca.pem") << Read("ca.pem");
    // A file that exists but holds no certificate, for the error case.
    std::ofstream(File("garbage.pem")) << "not a certificate\n";
  }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(*folder_);
    delete folder_;
  }

  // Each test gets two new sims, each serving its own certificate and key over TLS.
  void SetUp() override {
    good_ = std::make_unique<OpcSim>(
        std::vector<std::string>{"--tls", File("good.pem"), File("good.key")});
    other_ = std::make_unique<OpcSim>(
        std::vector<std::string>{"--tls", File("other.pem"), File("other.key")});
    ASSERT_TRUE(good_->started()) << good_->error_output();
    ASSERT_TRUE(other_->started()) << other_->error_output();
  }

  static std::string File(const std::string& name) { return (*folder_ / name).string(); }
  static std::string Read(const std::string& name) {
    std::ifstream file(File(name));
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

  // A non-zero exit, or no exit within 60 s, records a fatal failure with openssl's error output.
  static void Run(const std::vector<std::string>& argv) {
    ChildProcess openssl(argv);
    ASSERT_EQ(openssl.Finish(60s), 0) << openssl.error_output();
  }
  // Self-signed P-256 certificate with an unencrypted key (-nodes), valid for 2 days.
  static void MakeCa(const std::string& name, const std::string& common_name) {
    Run({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
         "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", File(name + ".key"), "-out",
         File(name + ".pem"), "-days", "2", "-subj", "/CN=" + common_name});
  }
  static void MakeServerCertificate(const std::string& name, const std::string& common_name,
                                    const std::string& alt_name) {
    // First a request with a fresh key; then "ca" signs it. The subjectAltName goes in through a
    // .ext file given to the signing step with -extfile.
    Run({"/usr/bin/openssl", "req", "-new", "-newkey", "ec", "-pkeyopt",
         "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", File(name + ".key"), "-out",
         File(name + ".csr"), "-subj", "/CN=" + common_name});
    std::ofstream(File(name + ".ext")) << "subjectAltName=" << alt_name << "\n";
    Run({"/usr/bin/openssl", "x509", "-req", "-in", File(name + ".csr"), "-CA", File("ca.pem"),
         "-CAkey", File("ca.key"), "-set_serial", "2", "-days", "2", "-extfile",
         File(name + ".ext"), "-out", File(name + ".pem")});
  }

  static std::filesystem::path* folder_;
  std::unique_ptr<OpcSim> good_;
  std::unique_ptr<OpcSim> other_;
};

std::filesystem::path* HttpExchangeTlsTest::folder_ = nullptr;

TEST_F(HttpExchangeTlsTest, PeerAndNameAreVerifiedAgainstTheSystemStoreAndTheCaFile) {
  struct Case {
    const char* what;
    bool other_name;
    std::string ca_file;
    bool insecure;
    bool answered;
    std::string error_fragment;
  };
  // error_fragment is looked for in error_text. A missing or empty CA file must be named by its
  // path; a wrong issuer must mention "certificate", and a wrong name "name". An empty ca_file
  // leaves only the system store, which holds neither test CA. insecure lets both the issuer and
  // the name pass.
  const Case cases[] = {
      {"untrusted issuer", false, "", false, false, "certificate"},
      {"issuer in the CA file", false, File("bundle.pem"), false, true, ""},
      {"insecure, untrusted issuer", false, "", true, true, ""},
      {"certificate for another name", true, File("bundle.pem"), false, false, "name"},
      {"insecure, another name", true, File("bundle.pem"), true, true, ""},
      {"missing CA file", false, File("missing.pem"), false, false, File("missing.pem")},
      {"CA file without certificates", false, File("garbage.pem"), false, false,
       File("garbage.pem")},
      {"CA file of another issuer", false, File("stranger-ca.pem"), false, false, "certificate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // other_name picks the sim whose certificate is for other.example, while the client still
    // connects to 127.0.0.1.
    OpcSim& sim = c.other_name ? *other_ : *good_;
    ServerConnection connection = PlainOnPort(sim.port());
    connection.ssl = true;
    connection.ca_file = c.ca_file;
    connection.insecure = c.insecure;
    const std::string text = KeepAlive("Tls");
    const HttpAnswer answer = tarnwick::PostToServer("127.0.0.1", text, connection, {}, 10s);
    EXPECT_EQ(answer.answered, c.answered) << answer.error_text;
    if (answer.answered) {
      EXPECT_EQ(answer.code, tarnwick::kAcceptanceCode);
      EXPECT_EQ(sim.NextEvent()["text"], text);
    } else {
      EXPECT_NE(answer.error_text.find(c.error_fragment), std::string::npos) << answer.error_text;
    }
  }
}

}  // namespace
