// The real agent relaying to real servers: monitor-sim sends it station reports, it
// stores them in its embedded Firebird database, posts them to opc-sim over HTTP or
// HTTPS, and marks each row sent when its own server acknowledges it.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "common/cp1251.h"
#include "common/packed_record.h"
#include "monitorlink/frame.h"
#include "support/child_process.h"
#include "tarnwick/store/queue_database_settings.h"
#include "tests/integration/agent_workspace.h"
#include "tests/integration/json_events.h"
#include "tests/integration/uplink_fixture.h"
#include "tests/tarnwick/support/queue_rows.h"

namespace tarnwick::testing_support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using ::testing_support::ChildProcess;

// The device identifiers of the messages that carry station reports, in arrival order.
std::vector<int> ReportedDevices(const std::vector<json>& messages) {
  std::vector<int> devices;
  for (const json& m : messages) {
    if (m.value("kind", -1) == 5) devices.push_back(m["device_id"]);
  }
  return devices;
}

bool HasDevices(const std::vector<json>& messages, const std::vector<int>& devices) {
  return ReportedDevices(messages) == devices;
}

class UplinkAgentTest : public ::testing::Test {
 protected:
  void SetUp() override { database_.path = workspace_.home().string(); }

  // The agent's timers at a twentieth: sending starts 0.5 s after the start, keep-alives
  // go every 50 ms, servers set aside are forgotten every 3 s.
  std::vector<std::string> Environment() const { return workspace_.Environment("0.05"); }

  std::string Path(const std::string& name) const { return workspace_.Path(name); }

  void WriteIni(const std::vector<std::string>& servers, int port, const std::string& more = "") {
    std::string ini =
        "[Agent]\r\nName=relay\r\n[OpcServers]\r\nCount=" + std::to_string(servers.size()) + "\r\n";
    for (size_t i = 0; i < servers.size(); ++i) {
      ini += std::to_string(i + 1) + "=" + servers[i] + "\r\n";
    }
    ini += "UsePort=1\r\nPort=" + std::to_string(port) + "\r\n" + more;
    std::ofstream(home_ / "OpcTarnwick.ini", std::ios::binary) << ini;
  }

  // A 686-byte "StationInfo" block of station `device`.
  std::string Station(int device) {
    std::vector<uint8_t> block(686, 0);
    common::PackedWriter fields(block);
    fields.SetI32(8, 4);  // the reason: the station's settings changed
    fields.SetI32(16, device);
    fields.SetShortString(16 + 24, 80, "station " + std::to_string(device));
    return "sendfile StationInfo " +
           workspace_.WriteBlock("station-" + std::to_string(device), block);
  }

  // monitor-sim with the agent, running `steps`; the test goes on while it runs.
  std::unique_ptr<ChildProcess> StartAgent(const std::vector<std::string>& steps) {
    return std::make_unique<ChildProcess>(workspace_.MonitorSimWithAgent(steps), Environment());
  }

  std::string WaitForGo(const std::string& name) const { return workspace_.WaitForGo(name); }
  void Go(const std::string& name) const { workspace_.Go(name); }

  int Finish(ChildProcess& run) {
    const int code = run.Finish(60s);
    monitor_events_ = ::testing_support::ParseEvents(run.lines());
    monitor_errors_ = run.error_output();
    return code;
  }

  // How often `text` (UTF-8) stands in the error file so far.
  size_t ErrorFileCount(const std::string& text) const {
    const std::string log = workspace_.ErrorFile();
    const std::string wanted = common::Utf8ToCp1251(text);
    size_t count = 0;
    for (size_t at = log.find(wanted); at != std::string::npos; at = log.find(wanted, at + 1))
      ++count;
    return count;
  }
  std::string ErrorFile() const { return common::Cp1251ToUtf8(workspace_.ErrorFile()); }

  std::vector<QueueRow> Rows() const { return ReadQueueRows(database_, DeviceClass::kSkz); }

  // The rows of `ip` by device.
  std::map<int, QueueRow> RowsOf(const std::string& ip) const {
    std::map<int, QueueRow> rows;
    for (const QueueRow& row : Rows()) {
      if (row.ip == ip) rows[row.device_id] = row;
    }
    return rows;
  }

  // The UNIQUEID each station report to a server carried, by device.
  static std::map<int, int> UniqueIds(const std::vector<json>& messages) {
    std::map<int, int> ids;
    for (const json& m : messages) {
      if (m.value("kind", -1) == 5) ids[m["device_id"]] = m["uniqueid"];
    }
    return ids;
  }

  // A self-signed certificate for 127.0.0.1 and its key, made with openssl: their paths.
  std::pair<std::string, std::string> MakeCertificate() const {
    const std::string certificate = Path("server.pem");
    const std::string key = Path("server.key");
    ChildProcess openssl({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                          "-keyout", key, "-out", certificate, "-days", "2", "-subj",
                          "/CN=opc-sim test", "-addext", "subjectAltName=IP:127.0.0.1"});
    EXPECT_EQ(openssl.Finish(60s), 0) << openssl.error_output();
    return {certificate, key};
  }

  AgentWorkspace workspace_{"tarnwick-uplink"};
  const fs::path& home_ = workspace_.home();
  QueueDatabaseSettings database_;
  std::vector<json> monitor_events_;
  std::string monitor_errors_;
};

TEST_F(UplinkAgentTest,
       AServerThatIsDownWaitsWhileTheOtherIsServedAndGetsItsReportsAfterTheForget) {
  OpcSimProcess first({}, Path("first.ctl"));
  OpcSimProcess second({"--bind", kSecond, "--port", std::to_string(first.port()), "--down"},
                       Path("second.ctl"));
  WriteIni({kFirst, kSecond}, first.port());
  auto run = StartAgent({Station(601), Station(602), Station(603), WaitForGo("exit"), "exit"});

  ASSERT_TRUE(first.WaitForMessages(
      [](const std::vector<json>& m) {
        return HasDevices(m, {601, 602, 603});
      },
      30s))
      << ErrorFile();
  EXPECT_TRUE(second.Messages().empty());
  ASSERT_TRUE(WaitUntil(
      [&] { return ErrorFileCount("Сервер 127.0.0.2 не отвечает SSL ? , Port ?, IP ?") > 0; }, 10s))
      << ErrorFile();
  EXPECT_GT(ErrorFileCount("Port=" + std::to_string(first.port()) + " , ssl=OFF , user=  , pw= "),
            0u);
  EXPECT_GT(ErrorFileCount("proxy=OFF"), 0u);

  ASSERT_EQ(second.Control("up"), "ok");
  // Set aside until the next forget, then served in the order the reports came.
  EXPECT_TRUE(second.WaitForMessages(
      [](const std::vector<json>& m) {
        return HasDevices(m, {601, 602, 603});
      },
      30s))
      << ErrorFile();
  Go("exit");
  ASSERT_EQ(Finish(*run), 0) << monitor_errors_;

  // Every server got the row numbers of its own rows, and every row is marked.
  for (const auto& [server, ip] : {std::pair{&first, kFirst}, std::pair{&second, kSecond}}) {
    SCOPED_TRACE(ip);
    const std::map<int, int> sent = UniqueIds(server->Messages());
    const std::map<int, QueueRow> rows = RowsOf(ip);
    ASSERT_EQ(rows.size(), 3u);
    for (const auto& [device, row] : rows) {
      EXPECT_EQ(sent.at(device), row.unique_id) << device;
      EXPECT_EQ(row.sended, 1) << device;
    }
  }
}

// Local peers that connect to every window of the link, send a frame's header and stop
// (ten to each): a report the monitor sends meanwhile goes through at once. Read one
// after another, each of them would have held it for five seconds.
TEST_F(UplinkAgentTest, PeersThatStallOnTheLinkDoNotHoldUpAReport) {
  OpcSimProcess server({}, Path("server.ctl"));
  WriteIni({kFirst}, server.port());
  auto run = StartAgent({WaitForGo("report"), Station(611), WaitForGo("exit"), "exit"});

  // The monitor's window and the agent's.
  const fs::path link = workspace_.folder() / "link";
  std::vector<fs::path> windows;
  ASSERT_TRUE(WaitUntil(
      [&] {
        windows.clear();
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(link, ec))
          windows.push_back(entry.path());
        return windows.size() >= 2;
      },
      30s));
  std::vector<int> stalled;
  for (const fs::path& window : windows) {
    for (int i = 0; i < 10; ++i) {
      const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, window.c_str(), sizeof address.sun_path - 1);
      ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      const auto header = monitorlink::EncodeFrameHeader({monitorlink::kWmCopyData, 0, 1, 686});
      ASSERT_EQ(send(fd, header.data(), header.size(), MSG_NOSIGNAL), 16);
      stalled.push_back(fd);
    }
  }
  Go("report");
  EXPECT_TRUE(
      server.WaitForMessages([](const std::vector<json>& m) { return HasDevices(m, {611}); }, 4s))
      << ErrorFile();
  for (int fd : stalled)
    close(fd);
  Go("exit");
  ASSERT_EQ(Finish(*run), 0) << monitor_errors_;
  EXPECT_TRUE(
      server.WaitForMessages([](const std::vector<json>& m) { return HasDevices(m, {611}); }, 1s));
}

TEST_F(UplinkAgentTest, AnAnnouncementRepliesAndResendsEveryUnsentRowToEveryServer) {
  // First the second server is down the whole time: only the first server's rows are
  // acknowledged, and only they are marked.
  {
    OpcSimProcess first({}, Path("first.ctl"));
    OpcSimProcess second({"--bind", kSecond, "--port", std::to_string(first.port()), "--down"},
                         Path("second.ctl"));
    WriteIni({kFirst, kSecond}, first.port());
    auto run = StartAgent({Station(701), Station(702), WaitForGo("exit"), "exit"});
    ASSERT_TRUE(first.WaitForMessages(
        [](const std::vector<json>& m) {
          return HasDevices(m, {701, 702});
        },
        30s))
        << ErrorFile();
    Go("exit");
    ASSERT_EQ(Finish(*run), 0) << monitor_errors_;
    const std::map<int, int> sent = UniqueIds(first.Messages());
    const std::map<int, QueueRow> first_rows = RowsOf(kFirst);
    ASSERT_EQ(first_rows.size(), 2u);
    for (const auto& [device, row] : first_rows) {
      EXPECT_EQ(row.sended, 1) << device;
      EXPECT_EQ(sent.at(device), row.unique_id);
    }
    const std::map<int, QueueRow> second_rows = RowsOf(kSecond);
    ASSERT_EQ(second_rows.size(), 2u);
    for (const auto& [device, row] : second_rows) {
      EXPECT_EQ(row.sended, 0) << device;
    }
    fs::remove(Path("go-exit"));
  }

  // A new run with both servers up sends nothing of the old rows by itself, until the
  // first server announces that it has started.
  OpcSimProcess first({}, Path("first.ctl"));
  OpcSimProcess second({"--bind", kSecond, "--port", std::to_string(first.port())},
                       Path("second.ctl"));
  WriteIni({kFirst, kSecond}, first.port());
  auto run = StartAgent({WaitForGo("exit"), "exit"});
  ASSERT_TRUE(first.WaitForMessages([](const std::vector<json>& m) { return m.size() >= 3; }, 30s));
  EXPECT_TRUE(ReportedDevices(second.Messages()).empty());

  ASSERT_EQ(first.Control("announce " + kFirst), "ok");
  ASSERT_TRUE(first.WaitForMessages(
      [](const std::vector<json>& m) {
        return std::any_of(m.begin(), m.end(),
                           [](const json& e) { return e.value("kind", -1) == 101; });
      },
      30s))
      << ErrorFile();
  ASSERT_TRUE(second.WaitForMessages(
      [](const std::vector<json>& m) {
        return HasDevices(m, {701, 702});
      },
      30s))
      << ErrorFile();
  Go("exit");
  ASSERT_EQ(Finish(*run), 0) << monitor_errors_;

  const std::vector<json> replies = first.MessagesOfKind(101);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0]["name"], "relay");
  EXPECT_TRUE(ReportedDevices(first.Messages()).empty()) << "its rows were sent already";
  EXPECT_EQ(ErrorFileCount("Server 127.0.0.1 started "), 1u) << ErrorFile();
  EXPECT_EQ(ErrorFileCount("Запрос от IP=127.0.0.1 читаю все из БД"), 1u);
  EXPECT_EQ(ErrorFileCount("Ответ серверу 127.0.0.1"), 1u);
  EXPECT_EQ(ErrorFileCount("трансляция адресов"), 0u);
  const std::map<int, int> resent = UniqueIds(second.Messages());
  const std::vector<QueueRow> rows = Rows();
  ASSERT_EQ(rows.size(), 4u) << "two stations for each of two servers";
  for (const QueueRow& row : rows) {
    EXPECT_EQ(row.sended, 1) << row.ip << " " << row.device_id;
    if (row.ip == kSecond) {
      EXPECT_EQ(resent.at(row.device_id), row.unique_id);
    }
  }
}

TEST_F(UplinkAgentTest, AnAnnouncementFromAnAddressNotConfiguredIsAnsweredAtTheFirstServer) {
  OpcSimProcess first({}, Path("first.ctl"));
  OpcSimProcess second({"--bind", kSecond, "--port", std::to_string(first.port())},
                       Path("second.ctl"));
  WriteIni({kFirst, kSecond}, first.port());
  auto run = StartAgent({WaitForGo("exit"), "exit"});
  ASSERT_TRUE(second.WaitForMessages([](const std::vector<json>& m) { return !m.empty(); }, 30s));

  ASSERT_EQ(second.Control("announce 10.9.9.9"), "ok");
  ASSERT_TRUE(WaitUntil([&] { return !first.MessagesOfKind(101).empty(); }, 30s)) << ErrorFile();
  Go("exit");
  ASSERT_EQ(Finish(*run), 0) << monitor_errors_;
  EXPECT_TRUE(second.MessagesOfKind(101).empty());
  EXPECT_EQ(ErrorFileCount("Запрос от IP=10.9.9.9 читаю все из БД"), 1u) << ErrorFile();
  EXPECT_EQ(ErrorFileCount("трансляция адресов замена 10.9.9.9 на 127.0.0.1"), 1u);
  EXPECT_EQ(ErrorFileCount("Ответ серверу 127.0.0.1"), 1u);
}

TEST_F(UplinkAgentTest, AForeignServerKeepsTheMessageAndEveryAttemptSaysSo) {
  OpcSimProcess server({"--code", "200"}, Path("server.ctl"));
  WriteIni({kFirst}, server.port());
  auto run = StartAgent({Station(801), WaitForGo("exit"), "exit"});

  // The same message again and again: it is never removed, the server never set aside.
  ASSERT_TRUE(
      server.WaitForMessages([](const std::vector<json>& m) { return m.size() >= 4; }, 30s));
  const std::vector<json> tried = server.Messages();
  for (const json& m : tried) {
    EXPECT_EQ(m["answer_code"], 200);
    EXPECT_EQ(m["text"], tried.front()["text"]);
  }
  ASSERT_TRUE(WaitUntil(
      [&] {
        return ErrorFileCount("отвечает чужой сервер !!  ResultCode=200") >= tried.size() - 1;
      },
      10s))
      << ErrorFile();
  EXPECT_EQ(ErrorFileCount("не отвечает"), 0u);

  // Once it accepts, the queue moves on and the report is acknowledged.
  ASSERT_EQ(server.Control("code 777"), "ok");
  ASSERT_TRUE(server.WaitForMessages(
      [](const std::vector<json>& m) {
        return std::any_of(m.begin(), m.end(), [](const json& e) {
          return e.value("kind", -1) == 5 && e["answer_code"] == 777;
        });
      },
      30s));
  Go("exit");
  ASSERT_EQ(Finish(*run), 0) << monitor_errors_;
  const std::vector<QueueRow> rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].sended, 1);
}

TEST_F(UplinkAgentTest, ThroughTheProxyWithItsCredentialsExceptToAddressesBeginningWith192) {
  AnsweringProxy proxy(777);
  // Nothing listens on the servers' own addresses: only the proxy can answer. The
  // second server is reached directly, so it does not answer at all.
  const std::string direct = "192.0.2.1";
  WriteIni({kSecond, direct}, 9,
           "[Proxy]\r\nUseProxy=1\r\nProxy= 127.0.0.1 \r\nPort=" + std::to_string(proxy.port()) +
               "\r\nUser= gate \r\nPassword=keeper\r\n");
  auto run = StartAgent({Station(901), WaitForGo("exit"), "exit"});
  ASSERT_TRUE(WaitUntil(
      [&] {
        const auto requests = proxy.Requests();
        return std::any_of(requests.begin(), requests.end(),
                           [](const auto& r) { return r.body.starts_with("VOSKAR=5$"); });
      },
      30s))
      << ErrorFile();
  ASSERT_TRUE(WaitUntil([&] { return ErrorFileCount("Сервер 192.0.2.1 не отвечает") > 0; }, 30s))
      << ErrorFile();
  Go("exit");
  ASSERT_EQ(Finish(*run), 0) << monitor_errors_;
  for (const AnsweringProxy::Request& request : proxy.Requests()) {
    EXPECT_EQ(request.request_line, "POST http://127.0.0.2:9/ HTTP/1.0");
    EXPECT_EQ(request.proxy_authorization, "Basic Z2F0ZTprZWVwZXI=") << "gate:keeper";
  }
  EXPECT_GT(
      ErrorFileCount("proxy=127.0.0.1,port=" + std::to_string(proxy.port()) + ",pw=***,user=gate,"),
      0u)
      << ErrorFile();
  EXPECT_EQ(ErrorFile().find("keeper"), std::string::npos) << "no password in the log";
  const std::vector<QueueRow> rows = Rows();
  ASSERT_EQ(rows.size(), 2u) << "one for each server";
  for (const QueueRow& row : rows) {
    EXPECT_EQ(row.sended, row.ip == kSecond ? 1 : 0) << row.ip;
  }
}

TEST_F(UplinkAgentTest, HttpsNeedsATrustedCertificate) {
  const auto [certificate, key] = MakeCertificate();
  OpcSimProcess server({"--tls", certificate, key}, Path("server.ctl"));

  // Not trusted: the server is set aside with the transport's reason in the log.
  WriteIni({kFirst}, server.port(), "SSL=1\r\n");
  {
    auto run = StartAgent({Station(1001), WaitForGo("untrusted"), "exit"});
    ASSERT_TRUE(WaitUntil([&] { return ErrorFileCount("Сервер 127.0.0.1 не отвечает") > 0; }, 30s))
        << ErrorFile();
    Go("untrusted");
    ASSERT_EQ(Finish(*run), 0) << monitor_errors_;
  }
  EXPECT_TRUE(server.Messages().empty());
  EXPECT_NE(ErrorFile().find("certificate"), std::string::npos) << ErrorFile();
  EXPECT_GT(ErrorFileCount("ssl=ON"), 0u);

  // Trusted through CAFile: delivered and acknowledged.
  WriteIni({kFirst}, server.port(), "SSL=1\r\nCAFile=" + certificate + "\r\n");
  auto run = StartAgent({WaitForGo("trusted"), "exit"});
  ASSERT_TRUE(server.WaitForMessages([](const std::vector<json>& m) { return !m.empty(); }, 30s))
      << ErrorFile();
  EXPECT_EQ(server.Messages().front()["answer_code"], 777);
  Go("trusted");
  ASSERT_EQ(Finish(*run), 0) << monitor_errors_;
}

// A server that misbehaves: each fault ends in the lines of a server that does not
// answer, the server is set aside, the agent keeps running, and once a sound server is
// on the port the rows go out and are marked. The silent server costs the exchange's
// whole 10 s limit, which is not scaled, so it runs once.
TEST_F(UplinkAgentTest, ServerFaultsEndAsANoAnswerAndLoseNoRow) {
  using Fault = MisbehavingServer::Fault;
  const auto [certificate, key] = MakeCertificate();
  struct Case {
    const char* what;
    Fault fault;
    bool ssl;
    // One of them stands in the transport's error text, logged before the lines.
    std::vector<const char*> reasons;
  };
  const Case cases[] = {
      {"bytes that are no HTTP", Fault::kGarbage, false, {"HTTP/0.9"}},
      {"a body that never ends", Fault::kEndlessBody, false, {"larger than"}},
      {"a connection closed at once",
       Fault::kCloseAtOnce,
       false,
       {"Connection reset", "Empty reply"}},
      {"a TLS handshake answered with bytes that are no TLS",
       Fault::kTlsGarbage,
       true,
       {"SSL", "TLS"}},
      {"no answer within the exchange's 10 s", Fault::kSilence, false, {"timed out"}},
  };
  int device = 1300;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(home_ / "TarnwickError.txt");
    auto fault = std::make_unique<MisbehavingServer>(c.fault);
    const int port = fault->port();
    WriteIni({kFirst}, port, c.ssl ? "SSL=1\r\nCAFile=" + certificate + "\r\n" : "");
    const std::vector<int> devices = {device, device + 1};
    device += 2;
    auto run = StartAgent({Station(devices[0]), Station(devices[1]), WaitForGo("exit"), "exit"});
    ASSERT_TRUE(WaitUntil(
        [&] { return ErrorFileCount("Сервер 127.0.0.1 не отвечает SSL ? , Port ?, IP ?") > 0; },
        30s))
        << ErrorFile();
    EXPECT_GT(fault->connections(), 0);
    EXPECT_GT(ErrorFileCount(c.ssl ? "ssl=ON" : "ssl=OFF"), 0u);
    EXPECT_TRUE(std::any_of(c.reasons.begin(), c.reasons.end(), [&](const char* reason) {
      return ErrorFileCount(reason) > 0;
    })) << ErrorFile();

    // A sound server on the same port: the rows go out after the next forget.
    fault.reset();
    std::vector<std::string> options = {"--port", std::to_string(port)};
    if (c.ssl) options.insert(options.end(), {"--tls", certificate, key});
    OpcSimProcess server(options, Path("server.ctl"));
    EXPECT_TRUE(server.WaitForMessages(
        [&](const std::vector<json>& m) { return HasDevices(m, devices); }, 30s))
        << ErrorFile();
    Go("exit");
    ASSERT_EQ(Finish(*run), 0) << monitor_errors_;
    fs::remove(Path("go-exit"));
    const std::map<int, QueueRow> rows = RowsOf(kFirst);
    for (const int d : devices) {
      ASSERT_EQ(rows.count(d), 1u) << d;
      EXPECT_EQ(rows.at(d).sended, 1) << d;
    }
  }
}

TEST_F(UplinkAgentTest, NothingIsLostWhenTheAgentIsKilledInTheMiddleOfABurst) {
  constexpr int kReports = 24;
  std::vector<std::string> burst;
  for (int i = 0; i < kReports; ++i)
    burst.push_back(Station(1100 + i));
  burst.push_back("signal KILL");
  {
    // A slow server, so that the kill finds reports stored but not yet acknowledged.
    OpcSimProcess server({"--delay", "40"}, Path("server.ctl"));
    WriteIni({kFirst}, server.port());
    // Sending starts before the burst, so the kill meets it under way.
    burst.insert(burst.begin(), "sleep 700");
    auto run = StartAgent(burst);
    Finish(*run);
  }
  // Every report the monitor handed over is stored, whatever was sent of it.
  const std::vector<json> handed = ::testing_support::EventsOfKind(monitor_events_, "sent");
  std::vector<QueueRow> rows = Rows();
  ASSERT_EQ(rows.size(), handed.size()) << monitor_errors_;
  ASSERT_GT(rows.size(), 0u);
  std::set<int32_t> unsent;
  for (const QueueRow& row : rows) {
    if (row.sended == 0) unsent.insert(row.unique_id);
  }

  // After a restart, the server's announcement brings the rest.
  OpcSimProcess server({"--announce", kFirst}, Path("again.ctl"));
  WriteIni({kFirst}, server.port());
  auto run = StartAgent({WaitForGo("exit"), "exit"});
  ASSERT_TRUE(server.WaitForMessages(
      [&](const std::vector<json>& m) {
        std::set<int32_t> missing = unsent;
        for (const json& e : m) {
          if (e.value("kind", -1) == 5) missing.erase(e["uniqueid"].get<int32_t>());
        }
        return missing.empty();
      },
      60s))
      << ErrorFile();
  Go("exit");
  ASSERT_EQ(Finish(*run), 0) << monitor_errors_;
  rows = Rows();
  ASSERT_EQ(rows.size(), handed.size());
  for (const QueueRow& row : rows)
    EXPECT_EQ(row.sended, 1) << row.device_id;
}

}  // namespace
}  // namespace tarnwick::testing_support
