// The real opc-sim process, reached with the curl command as a client.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "common/packed_record.h"
#include "json_events.h"
#include "tarnwick/uplink/acceptance_code.h"
#include "tarnwick/uplink/message_codec.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::ChildProcess;

const std::string kOpcSim = std::string(DV_BIN_DIR) + "/opc-sim";
constexpr int kCurlCouldNotConnect = 7;

struct Reply {
  int curl_exit = -1;
  int code = 0;  // 0 when no answer came
  std::string body;
};

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

tarnwick::DecodedMessage DecodeAnswer(const std::string& body) {
  EXPECT_TRUE(body.starts_with("VOSKAR=")) << body;
  return tarnwick::DecodeMessage(tarnwick::StripAgentPrefix(body));
}

class OpcSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "opc-sim-XXXXXX").string();
    folder_ = mkdtemp(pattern.data());
  }
  void TearDown() override {
    if (server_) {
      server_->Signal(SIGTERM);
      EXPECT_EQ(server_->Finish(10s), 0) << server_->error_output();
    }
    std::filesystem::remove_all(folder_);
  }

  // Starts opc-sim and reads the port from its first line.
  void Start(std::vector<std::string> args) {
    args.insert(args.begin(), kOpcSim);
    server_ = std::make_unique<ChildProcess>(args);
    const std::optional<std::string> first = server_->ReadLine(10s);
    ASSERT_TRUE(first.has_value()) << server_->error_output();
    const std::string prefix = "listening on 127.0.0.1:";
    ASSERT_TRUE(first->starts_with(prefix)) << *first;
    port_ = std::stoi(first->substr(prefix.size()));
  }

  Reply Post(const std::string& body, std::vector<std::string> extra = {},
             const std::string& scheme = "http") {
    const std::filesystem::path body_file = folder_ / "answer";
    std::filesystem::remove(body_file);
    std::vector<std::string> argv = {
        "/usr/bin/curl",  "-s",         "-o", body_file.string(), "-w",
        "%{http_code}\n", "--max-time", "30", "--data-binary",    body};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(scheme + "://127.0.0.1:" + std::to_string(port_) + "/");
    ChildProcess curl(argv);
    Reply reply;
    const std::optional<std::string> code = curl.ReadLine(60s);
    reply.curl_exit = curl.Finish(60s);
    if (code && !code->empty()) reply.code = std::stoi(*code);
    reply.body = ReadFile(body_file);
    return reply;
  }

  // The next JSON line of opc-sim.
  json NextEvent() {
    const std::optional<std::string> line = server_->ReadLine(10s);
    EXPECT_TRUE(line.has_value()) << "opc-sim printed nothing";
    if (!line) return json();
    json event = json::parse(*line, nullptr, false);
    EXPECT_FALSE(event.is_discarded()) << *line;
    return event;
  }

  // One command on the control socket; returns its answer line.
  std::string Control(const std::string& command) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, control_path().c_str(), sizeof(address.sun_path) - 1);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0)
        << std::strerror(errno);
    const std::string line = command + "\n";
    EXPECT_EQ(write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    std::string answer;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n')
      answer.push_back(c);
    close(fd);
    // The control event opc-sim prints for it.
    const json event = NextEvent();
    EXPECT_EQ(event["event"], "control");
    return answer;
  }

  std::string control_path() const { return (folder_ / "control").string(); }

  std::filesystem::path folder_;
  std::unique_ptr<ChildProcess> server_;
  int port_ = 0;
};

std::string KeepAlive(const std::string& agent) {
  return tarnwick::EncodeMessage(tarnwick::BuildMessage(99, agent, {}));
}

TEST_F(OpcSimTest, DecodesKeepAliveAndSkzReportAndAcceptsThem) {
  Start({});
  const std::string keep_alive = KeepAlive("Agent-7");
  const Reply first = Post(keep_alive, {"-u", "opc:secret"});
  EXPECT_EQ(first.code, tarnwick::kAcceptanceCode);
  EXPECT_EQ(first.body, "");

  const json alive = NextEvent();
  EXPECT_EQ(alive["event"], "message");
  EXPECT_EQ(alive["kind"], 99);
  EXPECT_EQ(alive["name"], "Agent-7");
  EXPECT_EQ(alive["decoded_size"], 41);
  EXPECT_EQ(alive["body_size"], keep_alive.size());
  EXPECT_EQ(alive["user"], "opc");
  EXPECT_EQ(alive["text"], keep_alive);
  EXPECT_TRUE(alive["peer"].get<std::string>().starts_with("127.0.0.1:"));

  // A "StationInfo" report as the agent queues it: reason, header, 670-byte record.
  std::vector<uint8_t> body(4 + 686, 0);
  common::PackedWriter writer(body);
  writer.SetI32(0, 0);
  writer.SetI32(20 + 0, 4242);
  writer.SetShortString(20 + 24, 80, "Pipe 12");
  writer.SetI32(20 + 579, 3456);
  const std::string report = tarnwick::EncodeMessage(tarnwick::BuildMessage(5, "GPRS", body));
  EXPECT_EQ(Post(report).code, tarnwick::kAcceptanceCode);

  const json skz = NextEvent();
  EXPECT_EQ(skz["kind"], 5);
  EXPECT_EQ(skz["decoded_size"], 731);
  EXPECT_EQ(skz["class"], "SKZ");
  EXPECT_EQ(skz["device_id"], 4242);
  EXPECT_EQ(skz["uniqueid"], 3456);
  EXPECT_EQ(skz["device_name"], "Pipe 12");
  EXPECT_EQ(skz["reason"], 0);
  EXPECT_FALSE(skz.contains("user"));
}

TEST_F(OpcSimTest, UndecodableBodyIsReportedAndStillAnswered) {
  Start({"--code", "200"});
  const Reply reply = Post("VOSKAR=63$0$0$0$5$0$0$0$78$DA$1$2$3$");
  EXPECT_EQ(reply.code, 200);
  const json event = NextEvent();
  EXPECT_TRUE(event.contains("error"));
  EXPECT_EQ(event["answer_code"], 200);
}

TEST_F(OpcSimTest, AnnouncesItselfInTheFirstAnswerOnly) {
  Start({"--announce", "10.20.30.40"});
  const Reply first = Post(KeepAlive("A"));
  const Reply second = Post(KeepAlive("A"));
  EXPECT_EQ(first.code, tarnwick::kAcceptanceCode);
  const tarnwick::DecodedMessage announcement = DecodeAnswer(first.body);
  EXPECT_EQ(announcement.kind(), 100);
  EXPECT_EQ(common::PackedReader(announcement.bytes()).GetShortString(8, 32), "10.20.30.40");
  EXPECT_EQ(second.code, tarnwick::kAcceptanceCode);
  EXPECT_EQ(second.body, "");
}

TEST_F(OpcSimTest, SendsTheRequestOfAFile) {
  const std::filesystem::path file = folder_ / "delete.json";
  std::ofstream(file) << R"({"kind": 12, "payload": "00000000 11000000"})";
  Start({"--request", file.string()});
  const Reply reply = Post(KeepAlive("A"));
  const tarnwick::DecodedMessage request = DecodeAnswer(reply.body);
  EXPECT_EQ(request.kind(), 12);
  EXPECT_EQ(request.payload_size(), 8u);
  EXPECT_EQ(common::PackedReader(request.bytes()).GetI32(12), 17);
  EXPECT_EQ(Post(KeepAlive("A")).body, "");
}

TEST_F(OpcSimTest, BadRequestFileStopsTheStartWithAClearError) {
  const std::filesystem::path file = folder_ / "bad.json";
  std::ofstream(file) << R"({"kind": 31, "payload": ""})";
  ChildProcess run({kOpcSim, "--request", file.string()});
  EXPECT_NE(run.Finish(10s), 0);
  EXPECT_NE(run.error_output().find("9 to 30"), std::string::npos) << run.error_output();
}

TEST_F(OpcSimTest, DelayHoldsTheAnswerBack) {
  Start({"--delay", "400"});
  const auto start = std::chrono::steady_clock::now();
  const Reply reply = Post(KeepAlive("A"));
  EXPECT_EQ(reply.code, tarnwick::kAcceptanceCode);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
}

TEST_F(OpcSimTest, DownRefusesConnectionsUntilUp) {
  Start({"--down", "--control", control_path()});
  const Reply refused = Post(KeepAlive("A"));
  EXPECT_EQ(refused.curl_exit, kCurlCouldNotConnect);
  EXPECT_EQ(refused.code, 0);

  EXPECT_EQ(Control("up"), "ok");
  EXPECT_EQ(Post(KeepAlive("A")).code, tarnwick::kAcceptanceCode);
  EXPECT_EQ(NextEvent()["kind"], 99);

  EXPECT_EQ(Control("down"), "ok");
  EXPECT_EQ(Post(KeepAlive("A")).curl_exit, kCurlCouldNotConnect);
}

// A port that another opc-sim listens on is not shared: the kernel would split the
// clients between the two, and tests running side by side would see each other's
// messages.
TEST_F(OpcSimTest, ABusyPortStopsTheStartWithAClearError) {
  Start({});
  const std::string port = std::to_string(port_);
  ChildProcess second({kOpcSim, "--port", port});
  const std::optional<std::string> first_line = second.ReadLine(10s);
  if (first_line) second.Signal(SIGTERM);
  EXPECT_FALSE(first_line.has_value()) << "it started: " << first_line.value_or("");
  EXPECT_EQ(second.Finish(10s), 1);
  EXPECT_NE(second.error_output().find("opc-sim: cannot listen on 127.0.0.1:" + port +
                                       ": Address already in use"),
            std::string::npos)
      << second.error_output();

  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(Post(KeepAlive("A")).code, tarnwick::kAcceptanceCode);
    EXPECT_EQ(NextEvent()["kind"], 99) << "message " << i << " reached the first opc-sim";
  }
}

// While it is down another program may take its port: "up" then says so, and it stays
// down until the port is free again.
TEST_F(OpcSimTest, UpOnAPortTakenMeanwhileFailsWithAClearError) {
  Start({"--control", control_path()});
  const std::string port = std::to_string(port_);
  EXPECT_EQ(Control("down"), "ok");
  {
    ChildProcess other({kOpcSim, "--port", port});
    const std::optional<std::string> first_line = other.ReadLine(10s);
    ASSERT_TRUE(first_line.has_value()) << other.error_output();
    ASSERT_EQ(*first_line, "listening on 127.0.0.1:" + port);

    EXPECT_EQ(Control("up"),
              "error: cannot listen on 127.0.0.1:" + port + ": Address already in use");
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(Post(KeepAlive("A")).code, tarnwick::kAcceptanceCode);
    other.Signal(SIGTERM);
    EXPECT_EQ(other.Finish(10s), 0) << other.error_output();
    size_t received = 0;
    for (const std::string& line : other.lines())
      received += line.find(R"("event":"message")") != std::string::npos;
    EXPECT_EQ(received, 4u) << "every message reached the one listening";
  }

  EXPECT_EQ(Control("up"), "ok");
  EXPECT_EQ(Post(KeepAlive("A")).code, tarnwick::kAcceptanceCode);
  EXPECT_EQ(NextEvent()["kind"], 99);
}

TEST_F(OpcSimTest, ControlCommandsChangeTheAnswersWhileItRuns) {
  Start({"--control", control_path()});
  const std::filesystem::path file = folder_ / "poll.json";
  std::ofstream(file) << R"({"kind": 13, "payload": "07000000"})";

  EXPECT_EQ(Control("code 200"), "ok");
  EXPECT_EQ(Post(KeepAlive("A")).code, 200);
  NextEvent();

  EXPECT_EQ(Control("code " + std::to_string(tarnwick::kAcceptanceCode)), "ok");
  EXPECT_EQ(Control("announce 127.0.0.9"), "ok");
  EXPECT_EQ(Control("request " + file.string()), "ok");
  const Reply announced = Post(KeepAlive("A"));
  const Reply requested = Post(KeepAlive("A"));
  EXPECT_EQ(announced.code, tarnwick::kAcceptanceCode);
  EXPECT_EQ(DecodeAnswer(announced.body).kind(), 100);
  EXPECT_EQ(DecodeAnswer(requested.body).kind(), 13);
  EXPECT_GT(NextEvent()["answer_size"].get<size_t>(), 0u);
  EXPECT_GT(NextEvent()["answer_size"].get<size_t>(), 0u);

  for (const char* bad : {"code 20", "request /no/such/file", "fly"}) {
    SCOPED_TRACE(bad);
    EXPECT_TRUE(Control(bad).starts_with("error: "));
  }
}

TEST_F(OpcSimTest, ServesHttpsToClientsThatTrustItsCertificate) {
  const std::string cert = (folder_ / "cert.pem").string();
  const std::string key = (folder_ / "key.pem").string();
  ChildProcess openssl({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                        "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1",
                        "-addext", "subjectAltName=IP:127.0.0.1"});
  ASSERT_EQ(openssl.Finish(60s), 0) << openssl.error_output();
  Start({"--tls", cert, key, "--announce", "10.0.0.1"});

  const Reply untrusted = Post(KeepAlive("A"), {}, "https");
  EXPECT_NE(untrusted.curl_exit, 0);
  EXPECT_EQ(untrusted.code, 0);

  const Reply trusted = Post(KeepAlive("A"), {"--cacert", cert}, "https");
  EXPECT_EQ(trusted.curl_exit, 0);
  EXPECT_EQ(trusted.code, tarnwick::kAcceptanceCode);
  // The refused handshake took no answer: the announcement is still the first one.
  EXPECT_EQ(DecodeAnswer(trusted.body).kind(), 100);
  EXPECT_EQ(NextEvent()["kind"], 99);
}

}  // namespace
