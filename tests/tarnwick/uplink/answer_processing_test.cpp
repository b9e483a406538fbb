// What the sender makes of an accepted answer (a server announcing itself, a request for
// the monitor) and of the message that was accepted (the row it carries, to be marked),
// over messages built by the agent's own builders.

#include "tarnwick/uplink/answer_processing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "common/cp1251.h"
#include "common/packed_record.h"
#include "tarnwick/records/controller_records.h"
#include "tarnwick/records/skz_station_record.h"
#include "tarnwick/store/history_record.h"
#include "tarnwick/uplink/device_messages.h"
#include "tarnwick/uplink/message_codec.h"
#include "tarnwick/uplink/report_layout.h"
#include "tests/tarnwick/support/device_fixtures.h"

namespace {

using tarnwick::DeviceClass;
using tarnwick::DeviceRowMark;
using tarnwick::HistoryRowMark;
using tarnwick::MessageCodecError;
using tarnwick::testing_support::Cp1251;

// What the answer processing posted, in posting order.
class RecordingWindow : public tarnwick::SenderWindow {
 public:
  // Each post records its tag in `order` before keeping its value, so a test checks both what was
  // posted and in which sequence, for example a log before a mark.
  void PostSenderLog(std::string text) override {
    order.push_back("log");
    logs.push_back(std::move(text));
  }
  void PostServerStarted(std::string address) override {
    order.push_back("started");
    started.push_back(std::move(address));
  }
  void PostServerRequest(std::string text) override {
    order.push_back("request");
    requests.push_back(std::move(text));
  }
  void PostMarkSent(DeviceRowMark record) override {
    order.push_back("mark");
    marks.push_back(std::move(record));
  }
  void PostMarkHistSent(HistoryRowMark record) override {
    order.push_back("hist");
    hist_marks.push_back(std::move(record));
  }

  std::vector<std::string> order;
  std::vector<std::string> logs;
  std::vector<std::string> started;
  std::vector<std::string> requests;
  std::vector<DeviceRowMark> marks;
  std::vector<HistoryRowMark> hist_marks;
};

// A message as the servers send it: the header, then the payload (requests carry no name
// field).
std::string ServerMessage(int32_t kind, const std::vector<uint8_t>& payload) {
  // The header is all zeros except the kind as a 32-bit value at offset 0; the payload follows
  // directly, with no name field in between, before the whole is encoded.
  std::vector<uint8_t> message(tarnwick::kHeaderSize);
  common::PackedWriter(message).SetI32(0, kind);
  message.insert(message.end(), payload.begin(), payload.end());
  return tarnwick::EncodeMessage(message);
}

std::string Announcement(std::string_view address) {
  // Kind 100 with the address in the name field and no payload is what ProcessAnswer reads as a
  // server announcing itself.
  return tarnwick::EncodeMessage(tarnwick::BuildMessage(100, address, {}));
}

// `text` with the first byte of its compressed payload replaced: zlib refuses the
// stream's header.
std::string WithCorruptStream(const std::string& text) {
  // Walks past the agent prefix and one '$'-ended token per header byte, so `at` is the first
  // character of the payload field; that field, up to its next '$', becomes the single character
  // "0".
  size_t at = tarnwick::kAgentPrefix.size();
  for (size_t token = 0; token < tarnwick::kHeaderSize; ++token)
    at = text.find('$', at) + 1;
  const size_t end = text.find('$', at);
  return text.substr(0, at) + "0" + text.substr(end);
}

// --- ProcessAnswer ----------------------------------------------------------------------

TEST(ProcessAnswerTest, EmptyAnswerOrBarePrefixPostsNothing) {
  // "VOSKAR=" and "1234567" are exactly seven characters, so none of these answers has anything
  // after the skipped prefix.
  for (const std::string answer : {"", "VOSKAR=", "VOSK", "1234567"}) {
    RecordingWindow window;
    tarnwick::ProcessAnswer(answer, window);
    EXPECT_TRUE(window.order.empty()) << "\"" << answer << "\"";
  }
}

TEST(ProcessAnswerTest, AnnouncementPostsTheNameFieldAsTheServersAddress) {
  // The field holds 32 characters.
  const std::string address = "opc-main.gas-network.example.org";
  ASSERT_EQ(address.size(), 32u);
  // The long address fills the field exactly, so a name with no room left for padding must still
  // come back whole.
  for (const std::string& name : {std::string("10.20.30.40"), address}) {
    RecordingWindow window;
    tarnwick::ProcessAnswer(Announcement(name), window);
    EXPECT_EQ(window.order, std::vector<std::string>{"started"});
    EXPECT_EQ(window.started, std::vector<std::string>{name});
  }
}

TEST(ProcessAnswerTest, AnyOtherKindIsARequestPassedOnStillEncoded) {
  const std::vector<uint8_t> payload = {0, 0, 0, 0, 0x11, 0, 0, 0, 0xFF, 0x80};
  // None of these is the announcement kind 100, and each must come through as a request.
  for (const int32_t kind : {12, 9, 30, 77, 99}) {
    SCOPED_TRACE(kind);
    const std::string answer = ServerMessage(kind, payload);
    RecordingWindow window;
    tarnwick::ProcessAnswer(answer, window);
    ASSERT_EQ(window.order, std::vector<std::string>{"request"});
    // The request text is the answer from its eighth character on, unchanged, so decoding it again
    // yields the kind and the payload, including the bytes 0xFF and 0x80.
    EXPECT_EQ(window.requests[0], answer.substr(7));
    const tarnwick::DecodedMessage decoded = tarnwick::DecodeMessage(window.requests[0]);
    EXPECT_EQ(decoded.kind(), kind);
    ASSERT_EQ(decoded.payload_size(), payload.size());
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), decoded.payload().begin()));
  }
}

TEST(ProcessAnswerTest, FirstSevenCharactersAreNotLookedAt) {
  const std::string announcement = Announcement("10.1.1.1");
  const std::string request = ServerMessage(12, {1, 2, 3, 4});
  RecordingWindow window;
  // A lowercase prefix and a made-up one are processed alike, since the first seven characters are
  // dropped unread.
  tarnwick::ProcessAnswer("voskar=" + announcement.substr(7), window);
  tarnwick::ProcessAnswer("GARBAGE" + request.substr(7), window);
  EXPECT_EQ(window.order, (std::vector<std::string>{"started", "request"}));
  EXPECT_EQ(window.started, std::vector<std::string>{"10.1.1.1"});
  EXPECT_EQ(window.requests, std::vector<std::string>{request.substr(7)});
}

TEST(ProcessAnswerTest, CorruptCompressedDataThrowsAndPostsNothing) {
  // Both an announcement and a request fail while being decoded, so the throw comes before
  // anything is posted.
  for (const std::string& answer :
       {WithCorruptStream(Announcement("10.1.1.1")), WithCorruptStream(ServerMessage(12, {1}))}) {
    RecordingWindow window;
    EXPECT_THROW(tarnwick::ProcessAnswer(answer, window), MessageCodecError) << answer;
    EXPECT_TRUE(window.order.empty());
  }
}

// --- MarkAsSent: device rows ------------------------------------------------------------

constexpr int32_t kReason = 7;

// A device record of the class with its row number written in, as the store leaves it.
std::vector<uint8_t> StoredRecord(DeviceClass device_class, int32_t device_id, int32_t row,
                                  const std::string& name) {
  // Writes the row number where the store leaves it: SKZ through its station record, every other
  // class through the controller layout of that class.
  std::vector<uint8_t> record =
      tarnwick::testing_support::DeviceRecord(device_class, device_id, name);
  if (device_class == DeviceClass::kSkz) {
    tarnwick::SkzStationRecord(record).set_unique_id(row);
  } else {
    tarnwick::ControllerRecord(tarnwick::ControllerLayoutOf(device_class), record)
        .set_unique_id(row);
  }
  return record;
}

// The message the agent sends for a stored row: the bare record for a list row, the
// report around it for a single report.
tarnwick::OutgoingMessage DeviceRowMessage(DeviceClass device_class, bool report, int32_t device_id,
                                           int32_t row, const std::string& name) {
  const std::string server = "10.0.0.1";
  // A list row carries the stored record as it is; a report wraps it, an SKZ station inside a
  // station-info block whose station gets the row, other classes through a rebuilt controller
  // report, both with reason kReason.
  if (!report) {
    return tarnwick::ListMessage(server, device_class,
                                 StoredRecord(device_class, device_id, row, name));
  }
  if (device_class == DeviceClass::kSkz) {
    tarnwick::StationInfoBytes block =
        tarnwick::testing_support::StationInfo(device_id, name, kReason);
    tarnwick::StationInfoBlock(block).station().set_unique_id(row);
    return tarnwick::ReportMessage(server, device_class, kReason, block);
  }
  const tarnwick::ControllerReportBytes rebuilt = tarnwick::RebuildControllerReport(
      device_class, StoredRecord(device_class, device_id, row, name), kReason);
  return tarnwick::ReportMessage(server, device_class, kReason, rebuilt);
}

// One row per message kind: its class, whether it is a report, the class code the mark must carry
// and how many characters the record's name field holds.
struct DeviceKind {
  int32_t kind;
  DeviceClass device_class;
  bool report;
  uint8_t class_code;
  size_t name_capacity;
};

// Kinds 1 to 4 are list rows and 5 to 8 reports of the same classes in the same order; SKZ has
// code 0 and an 80-character name field, BIP 1, GRP 2 and TIZ 3 with 63.
constexpr DeviceKind kDeviceKinds[] = {
    {1, DeviceClass::kSkz, false, 0, 80}, {2, DeviceClass::kGrp, false, 2, 63},
    {3, DeviceClass::kBip, false, 1, 63}, {4, DeviceClass::kTiz, false, 3, 63},
    {5, DeviceClass::kSkz, true, 0, 80},  {6, DeviceClass::kGrp, true, 2, 63},
    {7, DeviceClass::kBip, true, 1, 63},  {8, DeviceClass::kTiz, true, 3, 63},
};

const DeviceKind& KindOf(int32_t kind) {
  // Relies on the table being in kind order from 1; only kinds 1 to 8 are valid here.
  return kDeviceKinds[kind - 1];
}

TEST(MarkAsSentTest, DeviceMessagesGiveBackTheirRowAndName) {
  for (const DeviceKind& c : kDeviceKinds) {
    SCOPED_TRACE(c.kind);
    // Distinct per kind, for example 3017 for kind 3, so a mark taken from another message would
    // not match.
    const int32_t row = 1000 * c.kind + 17;
    // A short name, and one that fills the record's field to the last character.
    const std::string short_name = Cp1251("Узел №") + std::to_string(c.kind);
    // The prefix is 6 bytes in Windows-1251, so for kind 2 the 57 letters 'c' bring the name to 63
    // bytes.
    const std::string full_name =
        Cp1251("Южный ") + std::string(c.name_capacity - 6, static_cast<char>('a' + c.kind));
    ASSERT_EQ(full_name.size(), c.name_capacity);
    for (const std::string& name : {short_name, full_name}) {
      const tarnwick::OutgoingMessage message =
          DeviceRowMessage(c.device_class, c.report, 400 + c.kind, row, name);
      const tarnwick::DecodedMessage decoded =
          tarnwick::DecodeMessage(tarnwick::StripAgentPrefix(message.text));
      ASSERT_EQ(decoded.kind(), c.kind);
      // The mark names the row the text carries, where its server reads it.
      const std::optional<tarnwick::DeviceReportLayout> layout =
          tarnwick::DeviceReportLayoutOf(c.kind);
      ASSERT_TRUE(layout.has_value());
      const common::PackedReader fields(decoded.bytes());
      EXPECT_EQ(layout->class_code, c.class_code);
      // Reads the row and name from the decoded text at the layout's offsets, so the message and
      // the mark below are checked against the same values.
      EXPECT_EQ(fields.GetI32(layout->unique_id_at), row);
      EXPECT_EQ(fields.GetShortString(layout->name_at, layout->name_capacity), name);

      RecordingWindow window;
      tarnwick::MarkAsSent(message.mark, window);
      ASSERT_EQ(window.order, std::vector<std::string>{"mark"});
      EXPECT_EQ(window.marks[0].class_code, c.class_code);
      EXPECT_EQ(window.marks[0].unique_id, row);
      EXPECT_EQ(window.marks[0].name, name);
    }
  }
}

TEST(MarkAsSentTest, RowNumberOutOfRangeIsReportedAndStillMarked) {
  struct Case {
    int32_t kind;
    int32_t row;
    const char* tip;
  };
  // Each row lies outside -1 to 20000000, the range the next test shows as accepted, both int32
  // limits included; tip is the class's name as it appears in the logged line.
  const Case cases[] = {
      {1, -2, "Tskz"},
      {7, 20000001, "Tbip"},
      {2, std::numeric_limits<int32_t>::min(), "Tgrp"},
      {8, std::numeric_limits<int32_t>::max(), "Ttiz"},
      {4, -100, "Ttiz"},
      {5, 20000001, "Tskz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + " " + std::to_string(c.row));
    const std::string name_utf8 = "ГРП Заречный " + std::to_string(c.kind);
    const DeviceKind& kind = KindOf(c.kind);
    RecordingWindow window;
    tarnwick::MarkAsSent(
        DeviceRowMessage(kind.device_class, kind.report, 55, c.row, Cp1251(name_utf8)).mark,
        window);
    // The complaint is posted first, and the row is then marked with the number exactly as given.
    ASSERT_EQ(window.order, (std::vector<std::string>{"log", "mark"}));
    EXPECT_EQ(window.logs[0],
              common::Utf8ToCp1251(
                  "!!!!!!!!! ошибка в уникальном номере для пометки в БД что запись послана "
                  "unicIdx=" +
                  std::to_string(c.row) + " tip=" + c.tip + " имя=" + name_utf8));
    EXPECT_EQ(window.marks[0].unique_id, c.row);
    EXPECT_EQ(window.marks[0].class_code, kind.class_code);
    EXPECT_EQ(window.marks[0].name, Cp1251(name_utf8));
  }
}

TEST(MarkAsSentTest, RowNumbersAtTheEdgesOfTheRangeAreNotReported) {
  // -1, 0 and 20000000 are the edges of the accepted range, checked for an SKZ list row and a GRP
  // report.
  for (const int32_t row : {-1, 0, 20000000}) {
    for (const int32_t kind_number : {1, 6}) {
      const DeviceKind& kind = KindOf(kind_number);
      RecordingWindow window;
      tarnwick::MarkAsSent(DeviceRowMessage(kind.device_class, kind.report, 9, row, "x").mark,
                           window);
      ASSERT_EQ(window.order, std::vector<std::string>{"mark"}) << row << " kind " << kind_number;
      EXPECT_EQ(window.marks[0].unique_id, row);
    }
  }
}

// --- MarkAsSent: other kinds ------------------------------------------------------------

TEST(MarkAsSentTest, KindsWithoutARowMarkClassFourWithoutReport) {
  for (const int32_t kind : {99, 101, 103}) {
    RecordingWindow window;
    // Control messages of kinds 99, 101 and 103 carry no device row, yet their mark still posts
    // class code 4, row -1 and an empty name.
    tarnwick::MarkAsSent(
        tarnwick::ControlMessage("10.0.0.1", static_cast<uint8_t>(kind), "Agent").mark, window);
    ASSERT_EQ(window.order, std::vector<std::string>{"mark"}) << kind;
    EXPECT_EQ(window.marks[0].class_code, 4);
    EXPECT_EQ(window.marks[0].unique_id, -1);
    EXPECT_EQ(window.marks[0].name, "");
  }
}

// Kind 33 is acknowledged without a mark.
TEST(MarkAsSentTest, AMessageWithoutAMarkPostsNothing) {
  RecordingWindow window;
  // NoRowMark leads to no post at all, not even a log line.
  tarnwick::MarkAsSent(tarnwick::NoRowMark{}, window);
  EXPECT_TRUE(window.order.empty());
}

TEST(MarkAsSentTest, DailyHistoryPostsTheHistoryRowItCarried) {
  std::vector<uint8_t> bytes =
      tarnwick::testing_support::Pattern(tarnwick::GrpHistoryRecord::kSize);
  tarnwick::GrpHistoryRecord record(bytes);
  // The ORG field's 80 characters, all of them used.
  const std::string org = Cp1251("Агент ") + std::string(74, 'N');
  ASSERT_EQ(org.size(), tarnwick::GrpHistoryRecord::kOrgCapacity);
  record.set_org(org);
  record.set_controller_id(4711);
  record.set_part(12);
  record.set_unique_id(20000001);  // history rows are not range-checked

  const tarnwick::OutgoingMessage message = tarnwick::HistoryMessage("10.0.0.1", "Agent", record);
  const tarnwick::DecodedMessage decoded =
      tarnwick::DecodeMessage(tarnwick::StripAgentPrefix(message.text));
  EXPECT_EQ(decoded.kind(), 52);
  // The payload is the name field followed by the history record's bytes, unchanged.
  ASSERT_EQ(decoded.payload_size(), tarnwick::kNameFieldSize + bytes.size());
  EXPECT_TRUE(
      std::equal(bytes.begin(), bytes.end(), decoded.payload().begin() + tarnwick::kNameFieldSize));

  RecordingWindow window;
  tarnwick::MarkAsSent(message.mark, window);
  // A history row is marked through its own post, carrying org, controller, part and row number
  // instead of a class code and name.
  ASSERT_EQ(window.order, std::vector<std::string>{"hist"});
  EXPECT_EQ(window.hist_marks[0].org, org);
  EXPECT_EQ(window.hist_marks[0].controller_id, 4711);
  EXPECT_EQ(window.hist_marks[0].part, 12);
  EXPECT_EQ(window.hist_marks[0].unique_id, 20000001);
}

}  // namespace
