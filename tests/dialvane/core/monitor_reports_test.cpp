// The driver's records to the monitor, byte for byte and through monitor-sim's decoder,
// and the reports sent to a monitor endpoint over the real link.

#include "dialvane/core/monitor_reports.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/calendar_seconds.h"
#include "monitorlink/transport.h"
#include "tests/monitorlink/link_dir.h"
#include "tools/monitor-sim/records.h"

namespace dialvane {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

std::string HexOf(const Bytes& bytes) {
  return monitorsim::Hex(bytes);
}

Bytes BytesOf(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// ---- Records, byte for byte ----

struct RecordCase {
  const char* what;
  Bytes record;
  std::string hex;  // written from the layouts, field by field; blanks are ignored
};

// A number block is a length byte, '+' and the digits zero-filled to 15 bytes, then a four-byte
// little-endian value: 0x0c is 12, '+' and 11 digits, followed by three zeros. Fourteen digits
// give 0x0f and fill the field; the 20 digits of the largest 64-bit value are cut to 14.
TEST(MonitorRecords, MatchTheirLayoutsByteForByte) {
  // In the history case each two-byte word is read low byte first and written as four upper-case
  // hex characters: 34 12 gives "1234", ff 00 gives "00FF" and 0a b0 gives "B00A", shown here as
  // their ASCII codes.
  const std::vector<RecordCase> cases = {
      {"time tick", TimeTickRecord(0x0A0B0C0D), "0d0c0b0a"},
      {"11-digit number, zero-filled after its terminating zero", CallResultRecord(79001234567, 3),
       "0c 2b3739303031323334353637 000000 03000000"},
      {"14-digit number fills the text field, the value stays intact",
       CallResultRecord(12345678901234, 0xAABBCCDD), "0f 2b3132333435363738393031323334 ddccbbaa"},
      {"the smallest 11-digit number", CallResultRecord(10000000000, 0),
       "0c 2b3130303030303030303030 000000 00000000"},
      {"number 0", CallResultRecord(0, 1), "02 2b30 00000000000000000000000000 01000000"},
      {"more digits than the field holds are cut to it",
       CallResultRecord(18446744073709551615ull, 0x01020304),
       "0f 2b3138343436373434303733373039 04030201"},
      {"call data: text, zero, received bytes with a zero of their own, zero",
       CallDataRecord(79001234567, 6, "AB[0d 0A]", Bytes{0x4F, 0x00, 0xC0}),
       "0c 2b3739303031323334353637 000000 06000000 41425b3064203041 5d00 4f00c000"},
      {"call data with an empty text and nothing received", CallDataRecord(79001234567, 7, "", {}),
       "0c 2b3739303031323334353637 000000 07000000 00 00"},
      {"call data text ends at a zero of its own",
       CallDataRecord(79001234567, 8, std::string_view("A\0B", 3), Bytes{0x42}),
       "0c 2b3739303031323334353637 000000 08000000 4100 4200"},
      {"history: code 9, empty text, words high byte first",
       HistoryRecord(79001234567, Bytes{0x34, 0x12, 0xFF, 0x00, 0x0A, 0xB0}),
       "0c 2b3739303031323334353637 000000 09000000 00 31323334 30304646 42303041 00"},
      {"sent SMS", SentSmsRecord(79005556677, "test"),
       "0c 2b3739303035353536363737 000000 00000000 7465737400"},
      {"sent SMS with an empty text", SentSmsRecord(79005556677, ""),
       "0c 2b3739303035353536363737 000000 00000000 00"},
  };
  // Blanks only separate fields for the reader and are removed before comparing.
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string expected;
    for (char ch : c.hex) {
      if (ch != ' ') expected += ch;
    }
    EXPECT_EQ(HexOf(c.record), expected);
  }
}

TEST(MonitorRecords, SmsRecordIs220BytesWithItsTextCutTo198) {
  const uint32_t sent = common::ToCalendarSeconds({24, 2, 29, 8, 5, 0});
  struct Case {
    size_t text_length;
    size_t kept;
  };
  // Lengths 199 and 239 show the cut to 198; 0 and 198 are the edges that fit whole.
  for (const Case& c : {Case{0, 0}, Case{5, 5}, Case{198, 198}, Case{199, 198}, Case{239, 198}}) {
    SCOPED_TRACE(c.text_length);
    std::string text;
    for (size_t i = 0; i < c.text_length; ++i)
      text += static_cast<char>('a' + i % 26);
    const Bytes record = SmsRecord(79005556677, sent, text);
    // 220 bytes are the 20-byte head, the length byte and 199 text bytes, so even a full
    // 198-character text keeps one zero at the end.
    ASSERT_EQ(record.size(), kSmsRecordSize);
    // The head is the call records' number block followed by the send time laid out as a TimeTick
    // record.
    EXPECT_EQ(HexOf(Bytes(record.begin(), record.begin() + 20)),
              "0c2b3739303035353536363737000000" + HexOf(TimeTickRecord(sent)));
    EXPECT_EQ(record[20], c.kept);
    EXPECT_EQ(Bytes(record.begin() + 21, record.begin() + 21 + c.kept),
              BytesOf(text.substr(0, c.kept)));
    // Everything after the kept text is zero, up to and including the last byte.
    EXPECT_EQ(Bytes(record.begin() + 21 + c.kept, record.end()), Bytes(199 - c.kept, 0));
  }
}

TEST(MonitorRecords, HistoryRecordsOfBothSegmentTotalsHaveTheirSizes) {
  // For 24 segments, 34,560 bytes are 17,280 words of four hex characters, 69,120 in all, plus 16
  // number bytes, four code bytes, the empty text's zero and a final zero: 69,142. Twice the
  // segments add 69,120 more, giving 138,262.
  for (const auto& [segments, size] : {std::pair{24, 69142u}, std::pair{48, 138262u}}) {
    SCOPED_TRACE(segments);
    Bytes history(segments * 1440);
    for (size_t i = 0; i < history.size(); ++i)
      history[i] = static_cast<uint8_t>(i * 7);
    const Bytes record = HistoryRecord(380441234567, history);
    EXPECT_EQ(record.size(), size);
    EXPECT_EQ(record.back(), 0);
    // The last word of the history is the text's last four characters.
    const unsigned last = history[history.size() - 2] | history.back() << 8;
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04X", last);
    EXPECT_EQ(std::string(record.end() - 5, record.end() - 1), digits);
  }
}

TEST(MonitorRecordsDeathTest, AHistoryOfOddSizeIsAnImpossibleState) {
  // Three bytes cannot be split into two-byte words, so HistoryRecord ends the process with code 1
  // instead of building a record.
  EXPECT_EXIT(HistoryRecord(79001234567, Bytes{1, 2, 3}), testing::ExitedWithCode(1),
              "HistoryRecord\\(\\) failure");
}

// The monitor's view of the records: monitor-sim's decoder, written from the layouts
// on its own, reads back what the builders wrote.
TEST(MonitorRecords, DecodeToWhatWasPutIn) {
  const uint32_t sent = common::ToCalendarSeconds({26, 12, 31, 23, 59, 58});
  // DecodeBlock reads a record as the block of the given message name and returns its fields by
  // key.
  auto tick = monitorsim::DecodeBlock("TimeTick", TimeTickRecord(sent));
  EXPECT_EQ(tick["time"], "2026-12-31 23:59:58");

  auto connection = monitorsim::DecodeBlock("Connection", CallResultRecord(12345678901234, 77));
  EXPECT_EQ(connection["number"], "+12345678901234");
  EXPECT_EQ(connection["request"], 77);

  auto call = monitorsim::DecodeBlock(
      "CallResults", CallDataRecord(79001234567, 6, "#STATE", Bytes{'O', 'K', 0, 0xC0}));
  EXPECT_EQ(call["number"], "+79001234567");
  EXPECT_EQ(call["code"], 6);
  EXPECT_EQ(call["text"], "#STATE");
  EXPECT_EQ(call["received_hex"], "4f4b00c0");

  Bytes history(48 * 1440, 0);
  history[0] = 0x34;
  history[1] = 0x12;
  auto hist = monitorsim::DecodeBlock("CallResults", HistoryRecord(79001234567, history));
  EXPECT_EQ(hist["code"], 9);
  EXPECT_EQ(hist["segments"], 48);
  // Bytes 34 12 form the first word, 0x1234, and the zero bytes after them give "0000".
  EXPECT_EQ(hist["history"].get<std::string>().substr(0, 8), "12340000");

  auto sms = monitorsim::DecodeBlock(
      "SMSData", SmsRecord(79005556677, sent, "\xCF\xF0\xE8\xE2\xE5\xF2"));  // Windows-1251
  EXPECT_EQ(sms["number"], "+79005556677");
  EXPECT_EQ(sms["time"], "2026-12-31 23:59:58");
  EXPECT_EQ(sms["text"], "Привет");

  auto sent_sms = monitorsim::DecodeBlock("SendResults", SentSmsRecord(79005556677, "test"));
  EXPECT_EQ(sent_sms["code"], 0);
  EXPECT_EQ(sent_sms["text"], "test");
}

// ---- Reports over the link ----

struct Block {
  std::string name;
  uint32_t tag = 0;
  uint32_t wparam = 0;
  Bytes data;
};

// A monitor endpoint on its own thread: it numbers the names it is asked for from
// 0xC000 on and records every other block it takes, by name.
class TestMonitor {
 public:
  // thread_ is declared last, so the serving thread starts only after endpoint_ and handle_ are
  // set.
  TestMonitor()
      : endpoint_(std::make_unique<monitorlink::Endpoint>(
            [this](const monitorlink::Message& m) { return Take(m); })),
        handle_(endpoint_->handle()),
        thread_([this] { endpoint_->ServeUntilStopped(); }) {}
  ~TestMonitor() { Close(); }

  monitorlink::WindowHandle handle() const { return handle_; }

  // Leaves blocks unanswered from now on (a monitor that hangs).
  void StopAnswering() { answering_ = false; }

  // The monitor goes away: its window is destroyed, as at the end of its process.
  void Close() {
    // Close runs from a test and again from the destructor; once the thread is joined, the second
    // call returns at once.
    if (!thread_.joinable()) return;
    // Stop ends ServeUntilStopped so the join returns, and the endpoint is destroyed only after
    // its thread has finished.
    endpoint_->Stop();
    thread_.join();
    endpoint_.reset();
  }

  std::vector<Block> blocks() {
    std::lock_guard lock(mutex_);
    return blocks_;
  }

 private:
  std::optional<uint32_t> Take(const monitorlink::Message& m) {
    std::lock_guard lock(mutex_);
    // Tag 0 asks for a name's number: the data is the name. Numbers come from the count of names
    // so far, so the first name gets 0xC000 and the second 0xC001, and a name asked for twice gets
    // a new number each time.
    if (m.tag == 0) {
      const std::string name(m.data.begin(), m.data.end());
      const uint32_t number = 0xC000 + static_cast<uint32_t>(names_.size());
      names_[number] = name;
      return number;
    }
    // Every other block is kept under the name registered for its tag; an unregistered tag records
    // an empty name.
    blocks_.push_back({names_[m.tag], m.tag, m.wparam, Bytes(m.data.begin(), m.data.end())});
    // Leaving the block unanswered makes the sender wait until its send time-out.
    if (!answering_) return std::nullopt;
    return 1u;
  }

  std::mutex mutex_;
  std::map<uint32_t, std::string> names_;
  std::vector<Block> blocks_;
  std::atomic<bool> answering_{true};
  std::unique_ptr<monitorlink::Endpoint> endpoint_;
  monitorlink::WindowHandle handle_;
  std::thread thread_;
};

class MonitorReportsTest : public ::testing::Test {
 protected:
  MonitorReportsTest()
      : link_(monitor_.handle(), 2s, 2s),
        numbers_(monitorlink::kDriverNames),
        reports_(link_, numbers_) {}

  void SetUp() override {
    // The incoming names need a window; the monitor never sends to it here.
    ASSERT_TRUE(numbers_.RegisterAll(link_, [](monitorlink::Receiver r) {
      return r == monitorlink::Receiver::kNone ? 0u : 0x00012345u;
    }));
  }

  ScopedLinkFolder folder_;
  TestMonitor monitor_;
  monitorlink::MonitorLink link_;
  monitorlink::MessageNumbers numbers_;
  MonitorReports reports_;
};

struct ReportCase {
  const char* name;
  std::function<void(const MonitorReports&)> report;
  Bytes block;
  // Only ExitRequest passes a wparam, through its argument, and the raw Send can set one directly.
  uint32_t wparam = 0;
};

TEST_F(MonitorReportsTest, EachReportArrivesUnderItsNameWithItsBlock) {
  const Bytes received = {'O', 'K', 0};
  const Bytes history(24 * 1440, 0x5A);
  // Connection, Exchange and CallResult share the call-result layout; CallResult, CallData and
  // History all go under "CallResults"; the status and exit reports carry an empty block.
  const std::vector<ReportCase> cases = {
      {"TimeTick", [](auto& r) { r.TimeTick(123456); }, TimeTickRecord(123456)},
      {"Connection", [](auto& r) { r.Connection(79001234567, 77); },
       CallResultRecord(79001234567, 77)},
      {"Exchange", [](auto& r) { r.Exchange(79001234567, 0x10001); },
       CallResultRecord(79001234567, 0x10001)},
      {"CallResults", [](auto& r) { r.CallResult(79001234567, 4); },
       CallResultRecord(79001234567, 4)},
      {"CallResults", [&](auto& r) { r.CallData(79001234567, 6, "#A", received); },
       CallDataRecord(79001234567, 6, "#A", received)},
      {"CallResults", [&](auto& r) { r.History(79001234567, history); },
       HistoryRecord(79001234567, history)},
      {"SMSData", [](auto& r) { r.SmsData(79005556677, 99, "hi"); },
       SmsRecord(79005556677, 99, "hi")},
      {"SendResults", [](auto& r) { r.SendResults(79005556677, "hi"); },
       SentSmsRecord(79005556677, "hi")},
      {"ModemStatusOK", [](auto& r) { r.ModemStatusOk(); }, {}},
      {"ModemStatusError", [](auto& r) { r.ModemStatusError(); }, {}},
      {"SMSGettingWarning", [](auto& r) { r.SmsGettingWarning(); }, {}},
      {"SMSGettingError", [](auto& r) { r.SmsGettingError(); }, {}},
      {"ExitRequest", [](auto& r) { r.ExitRequest(1); }, {}, 1},
      {"ExitRequest", [](auto& r) { r.ExitRequest(0); }, {}, 0},
      {"ExitReady", [](auto& r) { r.ExitReady(); }, {}},
      {"SMSData",
       [](auto& r) {
         // Send takes the name as a literal here and as a constant below, and sends the block as
         // given.
         r.Send("SMSData", Bytes{1, 2, 3});
       },
       Bytes{1, 2, 3}},
      {"CallResults", [](auto& r) { r.Send(monitorlink::kCallResults, Bytes{4}, 9); }, Bytes{4}, 9},
  };
  for (const ReportCase& c : cases)
    c.report(reports_);

  // Sends are synchronous: every block is in by now.
  const std::vector<Block> blocks = monitor_.blocks();
  // Blocks arrive in the order sent, one per case, so block i is compared with case i.
  ASSERT_EQ(blocks.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(std::to_string(i) + ": " + cases[i].name);
    EXPECT_EQ(blocks[i].name, cases[i].name);
    // The tag must be the number registered for the name; the search relies on every case's name
    // being registered.
    size_t index = 0;
    while (numbers_.name(index) != cases[i].name)
      ++index;
    EXPECT_EQ(blocks[i].tag, numbers_.number(index));
    EXPECT_EQ(blocks[i].wparam, cases[i].wparam);
    EXPECT_EQ(blocks[i].data, cases[i].block);
  }
}

TEST_F(MonitorReportsTest, ProgressAndResultsAreLeftOutWhenTheyHaveNoOneToName) {
  // Code 0 silences Connection and Exchange and number 0 silences CallResult, while History with
  // number 0 still goes out as one 24-segment block.
  reports_.Connection(79001234567, 0);  // the command asked for no progress reports
  reports_.Exchange(79001234567, 0);
  reports_.CallResult(0, 1);              // a download's own dial attempts
  reports_.History(0, Bytes(1440 * 24));  // the history record goes out all the same
  const std::vector<Block> blocks = monitor_.blocks();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].name, "CallResults");
  EXPECT_EQ(blocks[0].data.size(), 69142u);
}

// Calls every report once, the raw Send included, so a test can check that none reaches the
// monitor.
void SendEveryReport(const MonitorReports& r) {
  r.TimeTick(1);
  r.Connection(79001234567, 5);
  r.Exchange(79001234567, 5);
  r.CallResult(79001234567, 2);
  r.CallData(79001234567, 7, "x", Bytes{1});
  r.History(79001234567, Bytes(1440 * 24));
  r.SmsData(79001234567, 1, "x");
  r.SendResults(79001234567, "x");
  r.ModemStatusOk();
  r.ModemStatusError();
  r.SmsGettingWarning();
  r.SmsGettingError();
  r.ExitRequest(1);
  r.ExitReady();
  r.Send("TimeTick", Bytes{1, 2, 3, 4});
}

TEST_F(MonitorReportsTest, OnItsOwnTheDriverSendsNothing) {
  // Forget drops the link's registration, after which every report is skipped.
  link_.Forget();  // what the driver does when registration fails
  SendEveryReport(reports_);
  EXPECT_TRUE(monitor_.blocks().empty());

  // Never registered at all: no monitor on the command line.
  monitorlink::MonitorLink none(0, 1s);
  monitorlink::MessageNumbers unregistered(monitorlink::kDriverNames);
  SendEveryReport(MonitorReports(none, unregistered));
  EXPECT_TRUE(monitor_.blocks().empty());
}

TEST_F(MonitorReportsTest, AMonitorThatHasGoneDoesNotStopTheCaller) {
  // Closing destroys the monitor's window before the link below is built, so that link holds a
  // handle to nothing.
  monitor_.Close();
  // Every send fails; none of them throws or ends the caller, and none waits for an
  // answer: the link's full hour would hold this test until ctest ends it.
  monitorlink::MonitorLink link(monitor_.handle(), 1s, monitorlink::kSendTimeout);
  SendEveryReport(MonitorReports(link, numbers_));
  EXPECT_TRUE(monitor_.blocks().empty());
}

TEST_F(MonitorReportsTest, AReportTheMonitorLeavesUnansweredIsDroppedAndTheNextOneGoes) {
  // A short send time-out stands in for the hour.
  monitorlink::MonitorLink impatient(monitor_.handle(), 2s, 200ms);
  const MonitorReports reports(impatient, numbers_);
  monitor_.StopAnswering();
  reports.TimeTick(1);
  reports.ModemStatusOk();
  const std::vector<Block> blocks = monitor_.blocks();
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].name, "TimeTick");
  EXPECT_EQ(blocks[1].name, "ModemStatusOK");
}

TEST(MonitorReportsDeathTest, SendingUnderANameTheDriverDoesNotRegisterIsFatal) {
  monitorlink::MonitorLink none(0, 1s);
  monitorlink::MessageNumbers numbers(monitorlink::kDriverNames);
  const MonitorReports reports(none, numbers);
  // "StationInfo" is not among kDriverNames, so its lookup ends the process with code 1 even
  // though the link has no monitor.
  EXPECT_EXIT(reports.Send("StationInfo", {}), testing::ExitedWithCode(1),
              "unknown message name \"StationInfo\"");
}

}  // namespace
}  // namespace dialvane
