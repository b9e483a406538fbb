// The real agent between a server and the monitor: a server's requests reach
// monitor-sim as blocks under their names, requests the agent has no name for or cannot
// decode reach nothing, and a server that announces itself gets the map's markers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/cp1251.h"
#include "common/packed_record.h"
#include "support/child_process.h"
#include "tarnwick/uplink/message_codec.h"
#include "tests/integration/agent_workspace.h"
#include "tests/integration/json_events.h"
#include "tests/integration/uplink_fixture.h"

namespace tarnwick::testing_support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using ::testing_support::ChildProcess;

// Loopback address written as the server in the ini and passed to opc-sim's --announce.
const std::string kServer = "127.0.0.1";

// Lowercase, two digits per byte, high nibble first: {0x1f, 0xa0} becomes "1fa0". Request-file
// payloads and the blocks' "hex" fields are compared in this form.
std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

// Least significant byte first: 0x01020304 gives {4, 3, 2, 1}.
std::vector<uint8_t> LittleEndian(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
          static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

// `a` is taken by value, so appending changes only the copy that is returned.
std::vector<uint8_t> Join(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// An answer line carrying request `code` with `block`, as a server writes it.
std::string AnswerLine(int32_t code, const std::vector<uint8_t>& block) {
  // The header starts as zeros with only the request code at offset 0, and the block follows at
  // kHeaderSize; the whole message is then encoded as one line.
  std::vector<uint8_t> message(kHeaderSize + block.size(), 0);
  common::PackedWriter(message).SetI32(0, code);
  std::copy(block.begin(), block.end(), message.begin() + kHeaderSize);
  return EncodeMessage(message);
}

class ServerRequestsAgentTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return workspace_.Path(name); }

  void WriteIni(const std::string& server, int port, const std::string& more = "") {
    // Lines end in CRLF with one server and UsePort=1; `more` is appended after, for example a
    // [Proxy] section.
    std::ofstream(workspace_.home() / "OpcTarnwick.ini", std::ios::binary)
        << "[Agent]\r\nName=relay\r\n[OpcServers]\r\nCount=1\r\n1=" << server
        << "\r\nUsePort=1\r\nPort=" << port << "\r\n"
        << more;
  }

  // A request file of opc-sim; its path.
  std::string RequestFile(const std::string& name, int code, const std::vector<uint8_t>& block) {
    const std::string path = Path(name);
    std::ofstream(path) << json{{"kind", code}, {"payload", Hex(block)}}.dump();
    return path;
  }

  // monitor-sim with the agent (its timers at a twentieth) running `steps`.
  std::unique_ptr<ChildProcess> StartAgent(const std::vector<std::string>& steps) {
    return std::make_unique<ChildProcess>(workspace_.MonitorSimWithAgent(steps),
                                          workspace_.Environment("0.05"));
  }

  int Finish(ChildProcess& run) {
    // Waits up to 60 seconds, then parses standard output into events_; AgentWindow and Blocks
    // read events_, so they only work after this call.
    const int code = run.Finish(60s);
    events_ = ::testing_support::ParseEvents(run.lines());
    monitor_errors_ = run.error_output();
    return code;
  }

  // The window the agent registered its incoming names with.
  uint32_t AgentWindow() const {
    // The window comes from monitor-sim's "register" event for StationInfo; 0 is returned only
    // after a failure has been recorded, which lets callers assert against 0.
    for (const json& e : ::testing_support::EventsOfKind(events_, "register")) {
      if (e["name"] == "StationInfo") return e["window"];
    }
    ADD_FAILURE() << "StationInfo was not registered";
    return 0;
  }

  // The blocks the agent sent, its start and end left out.
  std::vector<json> Blocks() const {
    std::vector<json> blocks;
    for (const json& e : ::testing_support::EventsOfKind(events_, "block")) {
      if (e["name"] != "OPCTarnwickStarted" && e["name"] != "ExitReady") blocks.push_back(e);
    }
    return blocks;
  }

  std::string ErrorFile() const { return common::Cp1251ToUtf8(workspace_.ErrorFile()); }
  size_t ErrorFileCount(const std::string& text) const {
    const std::string log = ErrorFile();
    size_t count = 0;
    // The search restarts one character past each hit, so overlapping occurrences are counted too.
    // The log is converted from CP1251 first so the Cyrillic literals can match.
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
      ++count;
    return count;
  }

  AgentWorkspace workspace_{"tarnwick-requests"};
  std::vector<json> events_;
  std::string monitor_errors_;
};

TEST_F(ServerRequestsAgentTest, RequestsFromTheServerReachTheMonitorAsItsBlocks) {
  // Delete station 17; poll station 501 (an EnqueueCall block, sent as it came); reset
  // the alarms of station 18 with a request 3 bytes short.
  std::vector<uint8_t> poll(106);
  // Byte i holds i*5+1 wrapped to 8 bits, so a reordered or cut block shows up in the hex; the
  // first four bytes are then overwritten with 501.
  for (size_t i = 0; i < poll.size(); ++i)
    poll[i] = static_cast<uint8_t>(i * 5 + 1);
  common::PackedWriter(poll).SetI32(0, 501);
  // A zero first field, then station 17 as a little-endian 32-bit value.
  const std::vector<uint8_t> delete_17 = {0, 0, 0, 0, 17, 0, 0, 0};
  // Five bytes: a first field of 0xEE bytes and only one byte of the station number.
  const std::vector<uint8_t> reset_18 = {0xEE, 0xEE, 0xEE, 0xEE, 18};
  OpcSimProcess server(
      {"--request", RequestFile("delete.json", 12, delete_17), "--request",
       RequestFile("poll.json", 13, poll), "--request", RequestFile("reset.json", 14, reset_18)},
      Path("server.ctl"));
  WriteIni(kServer, server.port());
  auto run = StartAgent({"expect DeleteStation 30000", "expect EnqueueCall 30000",
                         "expect ResetAllStationAlarms 30000", "exit"});
  ASSERT_EQ(Finish(*run), 0) << monitor_errors_ << ErrorFile();

  const uint32_t window = AgentWindow();
  ASSERT_NE(window, 0u);
  const std::vector<json> blocks = Blocks();
  ASSERT_EQ(blocks.size(), 3u) << monitor_errors_;
  EXPECT_EQ(blocks[0]["name"], "DeleteStation");
  // The agent puts its own window in place of the request's first field, so the block is the
  // window followed by station 17.
  EXPECT_EQ(blocks[0]["hex"], Hex(Join(LittleEndian(window), {17, 0, 0, 0})));
  EXPECT_EQ(blocks[1]["name"], "EnqueueCall");
  // EnqueueCall is passed on byte for byte, keeping 501 in its first field.
  EXPECT_EQ(blocks[1]["hex"], Hex(poll)) << "the station's own first field";
  EXPECT_EQ(blocks[2]["name"], "ResetAllStationAlarms");
  // The short request still arrives as a full 32-bit station 18, with its three missing bytes as
  // zeros.
  EXPECT_EQ(blocks[2]["hex"], Hex(Join(LittleEndian(window), {18, 0, 0, 0})));
  for (const json& block : blocks)
    EXPECT_EQ(block["wparam"], window);
}

TEST_F(ServerRequestsAgentTest, UnknownAndCorruptRequestsReachNothingAndTheAgentGoesOn) {
  // Through a proxy that answers for the server with lines opc-sim does not write.
  AnsweringProxy proxy(777);
  std::string corrupt = AnswerLine(12, {0, 0, 0, 0, 5, 0, 0, 0});
  // The last 12 characters of an otherwise valid line are overwritten, so this request cannot be
  // decoded.
  corrupt.replace(corrupt.size() - 12, 12, "0$0$0$0$0$0$");  // the stream's end and check
  // Request code 31, which the monitor has no block name for, followed by a CRLF.
  proxy.QueueBody(AnswerLine(31, {0, 0, 0, 0, 4, 0, 0, 0}) + "\r\n");
  proxy.QueueBody(corrupt);
  // A valid DeleteStation for station 6 is queued last, so its arrival shows that the agent kept
  // going after the two bad answers.
  proxy.QueueBody(AnswerLine(12, {0, 0, 0, 0, 6, 0, 0, 0}));
  // The server address in the ini is never where the answers come from; with UseProxy=1 the agent
  // talks to the proxy's port, which sends back the queued bodies.
  WriteIni(
      "127.0.0.2", 9,
      "[Proxy]\r\nUseProxy=1\r\nProxy=127.0.0.1\r\nPort=" + std::to_string(proxy.port()) + "\r\n");
  // The 300 ms pause after DeleteStation leaves time for a stray block to show up before exit.
  auto run = StartAgent({"expect DeleteStation 30000", "sleep 300", "exit"});
  ASSERT_EQ(Finish(*run), 0) << monitor_errors_ << ErrorFile();

  const std::vector<json> blocks = Blocks();
  ASSERT_EQ(blocks.size(), 1u) << "only the last request is one for the monitor";
  EXPECT_EQ(blocks[0]["name"], "DeleteStation");
  EXPECT_EQ(blocks[0]["hex"], Hex(Join(LittleEndian(AgentWindow()), {6, 0, 0, 0})));
  // One sender line, which the error file takes twice as it takes every one.
  EXPECT_EQ(ErrorFileCount("ошибка в блоке ProcessAnswer ProcessMarkZapBdAsSended "), 2u)
      << ErrorFile();
}

// A map of `count` devices with every fourth section not a device; the devices'
// positions are written with commas from the 11th device on.
std::string Map(int count, std::vector<std::pair<double, double>>& positions) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    // Each pass writes a Type=2 section before the Type=1 device section, so the map alternates
    // between the two.
    text += "[other" + std::to_string(i) + "]\r\nType=2\r\nDevID=9" + std::to_string(i) + "\r\n";
    // Device i lies at lon 30 + i/8 and lat 50 − i/16; device 8 is at 31, 49.5.
    const double lon = 30 + i / 8.0;
    const double lat = 50 - i / 16.0;
    positions.emplace_back(lon, lat);
    std::string lon_text = std::to_string(lon);
    std::string lat_text = std::to_string(lat);
    // From i = 10 on, to_string's six-decimal text uses a comma, so 31.250000 is written as
    // "31,250000".
    if (i >= 10) {
      std::replace(lon_text.begin(), lon_text.end(), '.', ',');
      std::replace(lat_text.begin(), lat_text.end(), '.', ',');
    }
    // DevID is 2000 + i and DevType cycles through 0 to 3.
    text += "[obj" + std::to_string(i) + "]\r\nType=1\r\nDevID=" + std::to_string(2000 + i) +
            "\r\nDevType=" + std::to_string(i % 4) + "\r\nLon=" + lon_text + "\r\nLat=" + lat_text +
            "\r\n";
  }
  return text;
}

TEST_F(ServerRequestsAgentTest, AServerThatAnnouncesItselfGetsTheMapsMarkers) {
  std::vector<std::pair<double, double>> positions;
  fs::create_directories(workspace_.home() / "map" / "data");
  std::ofstream(workspace_.home() / "map" / "data" / "objects.ini", std::ios::binary)
      << Map(250, positions);
  OpcSimProcess server({"--announce", kServer}, Path("server.ctl"));
  WriteIni(kServer, server.port());
  // The agent waits for the "go" file for up to 60 s, which keeps it running until the test has
  // seen the list.
  auto run = StartAgent({"wait-file " + Path("go") + " 60000", "exit"});
  // Kind 51 is the list message; the wait ends once any message of that kind has reached opc-sim.
  const bool listed = server.WaitForMessages(
      [](const std::vector<json>& m) {
        return std::any_of(m.begin(), m.end(), [](const json& e) { return e["kind"] == 51; });
      },
      30s);
  std::ofstream(Path("go")) << "go";
  ASSERT_EQ(Finish(*run), 0) << monitor_errors_;
  // Checked only after Finish, so the agent has stopped even when no list came.
  ASSERT_TRUE(listed) << ErrorFile();

  // The reply, the tables, the list, in this order.
  std::vector<int> kinds;
  std::vector<DecodedMessage> tables;
  std::vector<DecodedMessage> lists;
  for (const json& m : server.Messages()) {
    const int kind = m["kind"];
    if (kind == 99 || kind == 103) continue;  // keep-alives, the agent's closing
    kinds.push_back(kind);
    const std::string text = m["text"];
    if (kind == 50) tables.push_back(DecodeMessage(StripAgentPrefix(text)));
    if (kind == 51) lists.push_back(DecodeMessage(StripAgentPrefix(text)));
  }
  // 250 devices at 100 per table make three tables, then one list.
  EXPECT_EQ(kinds, (std::vector<int>{101, 50, 50, 50, 51}));
  ASSERT_EQ(tables.size(), 3u);
  ASSERT_EQ(lists.size(), 1u);

  size_t device = 0;
  for (size_t t = 0; t < tables.size(); ++t) {
    // Each table holds 100 entries of 24 bytes (2400) starting 33 bytes into the payload.
    const common::PackedReader table(tables[t].payload().subspan(33, 2400));
    // The first two tables are full and the third holds the last 50 devices.
    const size_t filled = t < 2 ? 100 : 50;
    for (size_t e = 0; e < 100; ++e, ++device) {
      SCOPED_TRACE(::testing::Message() << "table " << t << " entry " << e);
      if (e >= filled) {
        // An unused entry has a zero device ID.
        ASSERT_EQ(table.GetI32(24 * e + 4), 0);
        continue;
      }
      // Entry layout: i32 type at 0, i32 ID at 4, latitude at 8, longitude at 16; positions stores
      // longitude first, hence second before first.
      ASSERT_EQ(table.GetI32(24 * e), static_cast<int32_t>(device % 4));
      ASSERT_EQ(table.GetI32(24 * e + 4), static_cast<int32_t>(2000 + device));
      ASSERT_NEAR(table.GetDouble(24 * e + 8), positions[device].second, 1e-6);
      ASSERT_NEAR(table.GetDouble(24 * e + 16), positions[device].first, 1e-6);
    }
  }
  const common::PackedReader list(lists[0].payload().subspan(32, 4000));
  for (size_t e = 0; e < 1000; ++e) {
    // The list has 1000 four-byte entries with the ID as a u16 at offset 2: entry 249 holds 2249,
    // and entry 250 and every later one hold 0.
    ASSERT_EQ(list.GetU16(4 * e + 2), e < 250 ? 2000 + e : 0) << e;
  }
  // The map is read once and the markers are updated once, one log line each.
  EXPECT_EQ(ErrorFileCount("чтение карты"), 1u) << ErrorFile();
  EXPECT_EQ(ErrorFileCount("обновл. маркеров"), 1u);
}

}  // namespace
}  // namespace tarnwick::testing_support
