// What the agent does when a server announces that it has (re)started: the log lines,
// the reply, and every class of unsent rows queued again, in that order.

#include "tarnwick/relay/full_resend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/cp1251.h"
#include "tarnwick/controller/agent_log.h"
#include "tarnwick/uplink/held_message_queue.h"
#include "tarnwick/uplink/message_codec.h"

namespace {

namespace fs = std::filesystem;
using tarnwick::OutgoingMessage;

// Log text is compared in Windows-1251, so each expected literal written here in UTF-8 goes
// through this conversion first.
std::string Cp1251(std::string_view utf8) {
  return common::Utf8ToCp1251(utf8);
}

// One list of everything that happened, in order: log lines as the memo shows them,
// the store's resends and the markers.
using Timeline = std::vector<std::string>;

// Stands in for the log's display: each appended line goes onto the shared timeline with a "log "
// prefix, while LineCount reports 0 and Clear does nothing, so no line is ever dropped from the
// record.
class TimelineMemo : public tarnwick::LogMemo {
 public:
  explicit TimelineMemo(Timeline& timeline) : timeline_(timeline) {}
  int LineCount() const override { return 0; }
  void Clear() override {}
  void AppendLine(const std::string& text) override { timeline_.push_back("log " + text); }

 private:
  Timeline& timeline_;
};

// Each resend queues one message named after its class, so that the send queue shows
// the order too. One class can be made to fail.
class RecordingStore : public tarnwick::QueueStore {
 public:
  RecordingStore(Timeline& timeline, tarnwick::MessageSender& sender)
      : timeline_(timeline), sender_(sender) {}

  // A full resend must only re-read stored rows, so any insert fails the test.
  bool InsertSkz(tarnwick::StationInfoBlock, const std::string&, tarnwick::RowTip, bool) override {
    ADD_FAILURE() << "the full resend stores nothing";
    return false;
  }
  bool InsertBip(tarnwick::BipControllerRecord, const std::string&, tarnwick::RowTip, int32_t,
                 bool) override {
    ADD_FAILURE() << "the full resend stores nothing";
    return false;
  }
  bool InsertGrp(tarnwick::GrpControllerRecord, const std::string&, tarnwick::RowTip, int32_t,
                 bool) override {
    ADD_FAILURE() << "the full resend stores nothing";
    return false;
  }
  bool InsertTiz(tarnwick::TizControllerRecord, const std::string&, tarnwick::RowTip, int32_t,
                 bool) override {
    ADD_FAILURE() << "the full resend stores nothing";
    return false;
  }
  void ResendSkz() override { Resend("SKZ"); }
  void ResendBip() override { Resend("BIP"); }
  void ResendGrp() override { Resend("GRP"); }
  void ResendTiz() override { Resend("TIZ"); }

  // Empty by default, matching no class, so every resend succeeds unless a test names one.
  std::string failing;  // the class whose rows cannot be read

 private:
  // The call goes onto the timeline before the throw, so a failing class still shows where it was
  // tried; only a class that does not throw queues its "rows 1 CLASS" message.
  void Resend(const std::string& device_class) {
    timeline_.push_back("resend " + device_class);
    if (device_class == failing) throw std::runtime_error(device_class + " rows unreadable");
    sender_.Enqueue({"rows", 1, device_class});
  }

  Timeline& timeline_;
  tarnwick::MessageSender& sender_;
};

class FullResendTest : public ::testing::Test {
 protected:
  // The error_code overload keeps a removal failure from throwing out of the destructor.
  ~FullResendTest() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // Runs the resend for `announced` with these servers.
  void ResendAll(const std::string& announced) {
    // Built anew for each call so that it sees servers_ as the test has left it; markers go onto
    // the timeline under the address they were sent to.
    tarnwick::FullResend resend{
        .servers = servers_,
        .sender = queue_,
        .store = store_,
        .log = log_,
        .reply = [] { return Reply(); },
        .send_markers =
            [this](const std::string& address) { timeline_.push_back("markers " + address); },
        .history_pending = history_pending_};
    tarnwick::ResendAll(announced, resend);
  }

  static std::string Reply() {
    return tarnwick::EncodeMessage(tarnwick::BuildMessage(tarnwick::kServerReplyKind, "Agent", {}));
  }

  // The send queue as "server kind text" lines, the reply's text left out.
  std::vector<std::string> SendQueue() const {
    // Each reply's text is checked to equal Reply() and then dropped, so a reply shows only as
    // "server 101", the reply kind printed as its number.
    std::vector<std::string> lines;
    for (const OutgoingMessage& m : queue_.send_queue()) {
      const bool reply = m.kind == tarnwick::kServerReplyKind;
      EXPECT_TRUE(!reply || m.text == Reply()) << m.text;
      lines.push_back(m.server + " " + std::to_string(m.kind) + (reply ? "" : " " + m.text));
    }
    return lines;
  }

  // 09:07:04 is the time the fixed clock of log_ returns; memo lines carry only the time, not the
  // date.
  static std::string Logged(std::string_view utf8) { return "log 09:07:04 " + Cp1251(utf8); }

  // The error file's folder, one per test, so that parallel runs never share the file.
  static fs::path FreshFolder() {
    // A random number names the folder; create_directories does not fail if the same name is
    // already there.
    const fs::path folder = fs::temp_directory_path() /
                            ("tarnwick_full_resend_" + std::to_string(std::random_device{}()));
    fs::create_directories(folder);
    return folder;
  }

  // Declaration order matters: folder_, timeline_ and memo_ are built before log_, which is given
  // them, and queue_ before store_.
  const fs::path folder_ = FreshFolder();
  Timeline timeline_;
  TimelineMemo memo_{timeline_};
  tarnwick::AgentLog log_{memo_, folder_ / tarnwick::kErrorFileName, [] { return false; },
                          [] {
                            std::tm time{};
                            // std::tm counts years from 1900 and months from 0; only the hour,
                            // minute and second reach the memo lines checked here.
                            time.tm_year = 124;
                            time.tm_mon = 2;
                            time.tm_mday = 5;
                            time.tm_hour = 9;
                            time.tm_min = 7;
                            time.tm_sec = 4;
                            return time;
                          }};
  // The callback is handed a function and discards it without running it.
  tarnwick::HeldMessageQueue queue_{[](std::function<void()>) {}};
  RecordingStore store_{timeline_, queue_};
  // The first entry is the server that any announced address missing from this list is replaced
  // with.
  std::vector<std::string> servers_ = {"10.0.0.1", "opc.example"};
  // Expected to read 1 after every resend that reaches a server.
  std::atomic<int> history_pending_ = 0;
};

TEST_F(FullResendTest, ServerFromTheListGetsItsReplyAndEveryClassIsResent) {
  // Messages queued before the resend, to either server, must not survive it.
  queue_.Enqueue({"10.0.0.1", 99, "waiting keep-alive"});
  queue_.Enqueue({"opc.example", 3, "waiting row"});

  ResendAll("opc.example");
  EXPECT_EQ(timeline_, (Timeline{Logged("Запрос от IP=opc.example читаю все из БД"),
                                 Logged("Ответ серверу opc.example"), "resend SKZ", "resend BIP",
                                 "resend GRP", "resend TIZ", "markers opc.example"}));
  // What was queued before is gone; the reply comes first.
  EXPECT_EQ(SendQueue(), (std::vector<std::string>{"opc.example 101", "rows 1 SKZ", "rows 1 BIP",
                                                   "rows 1 GRP", "rows 1 TIZ"}));
  EXPECT_EQ(history_pending_, 1);
}

TEST_F(FullResendTest, AddressNotInTheListStandsForTheFirstServer) {
  // Compared as text: case, blanks and ports count.
  for (const std::string announced :
       {"192.168.5.5", "OPC.example", " opc.example", "10.0.0.1:80", ""}) {
    SCOPED_TRACE("\"" + announced + "\"");
    // The fixture lives for the whole loop, so the timeline is cleared per address; the send queue
    // is not, and the reply still coming first shows that each resend replaces it.
    timeline_.clear();
    ResendAll(announced);
    EXPECT_EQ(timeline_,
              (Timeline{Logged("Запрос от IP=" + announced + " читаю все из БД"),
                        Logged("трансляция адресов замена " + announced + " на 10.0.0.1"),
                        Logged("Ответ серверу 10.0.0.1"), "resend SKZ", "resend BIP", "resend GRP",
                        "resend TIZ", "markers 10.0.0.1"}));
    // Asserted first so that indexing [0] below never runs on an empty queue.
    ASSERT_FALSE(SendQueue().empty());
    EXPECT_EQ(SendQueue()[0], "10.0.0.1 101");
  }
}

TEST_F(FullResendTest, ClassThatFailsIsLoggedAndTheOthersStillGo) {
  // The BIP resend throws; its message text becomes a log line right after it, GRP and TIZ still
  // run, and no BIP rows are queued.
  store_.failing = "BIP";
  ResendAll("10.0.0.1");
  EXPECT_EQ(timeline_, (Timeline{Logged("Запрос от IP=10.0.0.1 читаю все из БД"),
                                 Logged("Ответ серверу 10.0.0.1"), "resend SKZ", "resend BIP",
                                 "log 09:07:04 BIP rows unreadable", "resend GRP", "resend TIZ",
                                 "markers 10.0.0.1"}));
  EXPECT_EQ(SendQueue(),
            (std::vector<std::string>{"10.0.0.1 101", "rows 1 SKZ", "rows 1 GRP", "rows 1 TIZ"}));
  EXPECT_EQ(history_pending_, 1);
}

TEST_F(FullResendTest, WithoutServersOnlyTheRequestIsLogged) {
  // With no server to answer, only the request is logged: no reply, no resend and no markers
  // follow, and the queue stays empty.
  servers_.clear();
  ResendAll("10.0.0.1");
  EXPECT_EQ(timeline_, (Timeline{Logged("Запрос от IP=10.0.0.1 читаю все из БД")}));
  EXPECT_TRUE(queue_.send_queue().empty());
}

TEST_F(FullResendTest, WithoutMapMarkersTheRestStillRuns) {
  // An empty send_markers function is skipped, so the timeline ends at the last class.
  tarnwick::FullResend resend{.servers = servers_,
                              .sender = queue_,
                              .store = store_,
                              .log = log_,
                              .reply = [] { return Reply(); },
                              .send_markers = {},
                              .history_pending = history_pending_};
  tarnwick::ResendAll("10.0.0.1", resend);
  EXPECT_EQ(timeline_.back(), "resend TIZ");
  EXPECT_EQ(history_pending_, 1);
}

}  // namespace
