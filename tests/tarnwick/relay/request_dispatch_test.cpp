// A server's request on its way to the monitor: which name and block each code sends,
// the window in the first field, the two log lines, and the requests that send nothing.

#include "tarnwick/relay/request_dispatch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/cp1251.h"
#include "common/packed_record.h"
#include "tarnwick/uplink/message_codec.h"

namespace {

using tarnwick::DispatchRequest;

// Each of the window value's four bytes differs, so the byte order in which the dispatcher writes
// it into a block shows: the delete test below expects D4 C3 B2 A1 at the block's start, least
// significant byte first.
constexpr monitorlink::WindowHandle kWindow = 0xA1B2C3D4;

// One call that reached the monitor, kept for checking after DispatchRequest returns.
struct Sent {
  std::string name;
  std::vector<uint8_t> block;
};

class RecordingMonitor : public tarnwick::MonitorOutbox {
 public:
  // The span only borrows the dispatcher's bytes, so they are copied into the record before the
  // call returns.
  void SendToMonitor(monitorlink::AgentName name, std::span<const uint8_t> block) override {
    sent.push_back({std::string(monitorlink::kAgentNames.at(name).name),
                    std::vector<uint8_t>(block.begin(), block.end())});
  }
  std::vector<Sent> sent;
};

// Both logs in one list, as UTF-8: "log ..." and "error ...".
class RecordingLog : public tarnwick::LogSink {
 public:
  // Log texts arrive in Windows-1251 and are converted here, so that expected lines can be written
  // as UTF-8 literals.
  void Log(std::string_view text) override { lines.push_back("log " + common::Cp1251ToUtf8(text)); }
  void LogError(std::string_view text) override {
    lines.push_back("error " + common::Cp1251ToUtf8(text));
  }
  std::vector<std::string> lines;
};

// The request text as a server's answer carries it after "VOSKAR=".
std::string RequestText(int32_t code, const std::vector<uint8_t>& payload) {
  // The message is kHeaderSize zeroed bytes followed by the payload, with the request code written
  // as a 32-bit integer at offset 0. Payload offsets in the cases below therefore count from the
  // block's start, not the message's.
  std::vector<uint8_t> message(tarnwick::kHeaderSize + payload.size(), 0);
  common::PackedWriter(message).SetI32(0, code);
  std::copy(payload.begin(), payload.end(), message.begin() + tarnwick::kHeaderSize);
  // Encoding and then stripping the agent prefix gives exactly the text DispatchRequest is handed.
  return tarnwick::StripAgentPrefix(tarnwick::EncodeMessage(message));
}

// A block of `size` bytes, each different from its neighbours, so that a byte moved,
// lost or added shows.
std::vector<uint8_t> Pattern(size_t size) {
  // Byte i is (i * 7 + 3) mod 256. For example, 0 gives 3, 1 gives 10, 36 gives 255 and 37 gives
  // 6. Neighbours always differ by 7 mod 256, never by 0.
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  return bytes;
}

// One value written into the payload at a byte offset counted from the block's start. Only number
// is used for kInt, and only text for kString.
struct Field {
  enum { kInt, kString } type;
  size_t offset;
  int32_t number = 0;
  const char* text = "";  // UTF-8
};

// What one request code must do: which two log lines it writes, which monitor name it uses, and
// how many bytes it sends. When window_first is set, the block's first four bytes are replaced by
// the window handle.
struct RequestCase {
  int32_t code;
  const char* name;          // the first log line's
  const char* monitor_name;  // the name the block goes under
  size_t block_size;
  bool window_first;
  std::vector<Field> fields;  // written into the block before it is sent
  const char* second_line;
};

// There is one row for each code from 9 through 30. Rows with window_first false keep an ID at
// offset 0, which reaches the monitor unchanged. Code 30's first-line name reads " unknown", yet
// it still sends a 12-byte block.
const RequestCase kCases[] = {
    {9,
     " добавление станции ",
     "AddStation",
     273,
     true,
     {{Field::kString, 24, 0, "Берёза-1"}},
     "Станция СКЗ добавление  Берёза-1"},
    {10,
     " изменение программных настроек  станции ",
     "SetStationSettings",
     277,
     true,
     {{Field::kInt, 4, 1234},
      {Field::kString, 28, 0, "Ольха"},
      {Field::kString, 8, 0, "+79001234567"}},
     "Станция СКЗ прогр. настр. id=1234 , name=Ольха, phone=+79001234567"},
    {11,
     " изменение аппаратных настроек  станции ",
     "EnqueueCall",
     106,
     false,
     {{Field::kInt, 0, 501}},
     "Станция СКЗ апп. настр. stationID= 501"},
    {12,
     " удаление станции ",
     "DeleteStation",
     8,
     true,
     {{Field::kInt, 4, 17}},
     "Станция СКЗ удаление stationID= 17"},
    {13,
     " опрос станции ",
     "EnqueueCall",
     106,
     false,
     {{Field::kInt, 0, 502}},
     "Станция СКЗ опрос stationID= 502"},
    {14,
     " сброс тревог  станции ",
     "ResetAllStationAlarms",
     8,
     true,
     {{Field::kInt, 4, 18}},
     "Станция СКЗ сброс тревог stationID= 18"},
    {15,
     " ручные установки  станции ",
     "AcceptStationManualSettings",
     8,
     true,
     {{Field::kInt, 4, -19}},
     "Станция СКЗ принять ручные уставки stationID= -19"},
    {16, " добавление контроллера ", "GRPAddController", 1028, true, {}, " Добавление КИТП "},
    {17,
     " изменение программных настр контроллера ",
     "GRPSetControllerSettings",
     1032,
     true,
     {{Field::kInt, 4, 20}},
     "Изменение КИТП  ID= 20  "},
    {18,
     " изменение апппаратных настр контроллера ",
     "GRPEnqueueCall",
     1038,
     false,
     {{Field::kInt, 0, 21}},
     "Апп настр КИТП  ID= 21"},
    {19,
     " удаление контроллера ",
     "GRPDeleteController",
     8,
     true,
     {{Field::kInt, 4, 22}},
     "Удаление КИТП  ID= 22"},
    {20,
     " опрос контроллера ",
     "GRPEnqueueCall",
     1038,
     false,
     {{Field::kInt, 0, 23}},
     "Опрос КИТП   ID= 23"},
    {21,
     " история контроллера ",
     "GRPEnqueueCall",
     1038,
     false,
     {{Field::kInt, 0, 24}},
     "История КИТП  ID= 24"},
    {22,
     " добавление бип ",
     "BIPAddController",
     1028,
     true,
     {{Field::kString, 22, 0, "БИП-7"}, {Field::kString, 6, 0, "Сосновка"}},
     "Добавление БИП  БИП-7  Сосновка"},
    {23,
     " изменение программных настр бип ",
     "BIPSetControllerSettings",
     1032,
     true,
     {{Field::kInt, 4, 25}},
     "Изменение прогр. настроек БИП  ID= 25"},
    {24,
     " изменение апппаратных настр бип ",
     "BIPEnqueueCall",
     1038,
     false,
     {{Field::kInt, 0, 26}},
     "Изменение апп. настроек БИП  ID= 26"},
    {25,
     " удаление   бип ",
     "BIPDeleteController",
     8,
     true,
     {{Field::kInt, 4, 27}},
     "Удаление БИП ID= 27"},
    {26, " добавление тиз ", "TIZAddController", 1028, true, {}, "Добавление ТИЗ"},
    {27,
     " изменение программных настр тиз ",
     "TIZSetControllerSettings",
     1032,
     true,
     {{Field::kInt, 4, 28}},
     "Изменение прогр. настроек ТИЗ  ID= 28"},
    {28,
     " изменение апппаратных настр тиз ",
     "TIZEnqueueCall",
     1038,
     false,
     {{Field::kInt, 0, 29}},
     "Изменение апп. настроек ТИЗ   ID= 29"},
    {29,
     " удаление  тиз ",
     "TIZDeleteController",
     8,
     true,
     {{Field::kInt, 4, 30}},
     "Удаление ТИЗ  ID= 30"},
    {30,
     " unknown",
     "SetStationMaintenance",
     12,
     true,
     {{Field::kInt, 4, 31}},
     "Станция СКЗ на обслуживание/снятие  31"},
};

TEST(RequestDispatch, EveryCodeSendsItsBlockUnderItsNameAndLogsBothLines) {
  for (const RequestCase& c : kCases) {
    SCOPED_TRACE(c.code);
    // The server's block, its fields written over a pattern, and some bytes too many.
    std::vector<uint8_t> payload = Pattern(c.block_size + 9);
    common::PackedWriter writer(payload);
    for (const Field& f : c.fields) {
      if (f.type == Field::kInt) {
        writer.SetI32(f.offset, f.number);
      } else {
        // Just the string's bytes: the fields of a block may stand close together.
        const std::string text = common::Utf8ToCp1251(f.text);
        // A string is written as a length byte at the offset, followed by its bytes.
        writer.SetShortString(f.offset, text.size(), text);
        // A byte that is not the string's follows it.
        payload[f.offset + 1 + text.size()] = 'X';
      }
    }
    // A fresh monitor and log for each code keep one case's records out of the next case.
    RecordingMonitor monitor;
    RecordingLog log;
    DispatchRequest(RequestText(c.code, payload), kWindow, log, monitor);

    // The first line joins the code and the row's name with " , ". For code 9 that gives "получен
    // запрос N=9 ,  добавление станции ".
    EXPECT_EQ(log.lines, (std::vector<std::string>{
                             "log получен запрос N=" + std::to_string(c.code) + " , " + c.name,
                             std::string("log ") + c.second_line}));
    // A failing ASSERT here returns from the whole test, so the codes after it go unchecked.
    ASSERT_EQ(monitor.sent.size(), 1u);
    EXPECT_EQ(monitor.sent[0].name, c.monitor_name);
    std::vector<uint8_t> expected(payload.begin(), payload.begin() + c.block_size);
    // In window_first rows, fields start at offset 4 or later, so overwriting bytes 0 to 3 with
    // the window leaves them intact.
    if (c.window_first) common::PackedWriter(expected).SetU32(0, kWindow);
    EXPECT_EQ(monitor.sent[0].block, expected);
  }
}

// The codes 8 and 31 sit just outside the table's 9 to 30 range. A code without a row writes only
// the first log line, whose name " unknown" yields two spaces after the comma, and sends nothing.
TEST(RequestDispatch, CodesWithoutARowAreLoggedAsUnknownAndNotSent) {
  for (int32_t code : {31, 8, 0, -1, 99, 100, 101}) {
    SCOPED_TRACE(code);
    RecordingMonitor monitor;
    RecordingLog log;
    DispatchRequest(RequestText(code, Pattern(12)), kWindow, log, monitor);
    EXPECT_EQ(log.lines, std::vector<std::string>{"log получен запрос N=" + std::to_string(code) +
                                                  " ,  unknown"});
    EXPECT_TRUE(monitor.sent.empty());
  }
}

// A block shorter than its row's size is padded with zeros up to that size. For code 13 with 6
// bytes, the 106-byte block is the 6 pattern bytes followed by 100 zeros, with no window.
TEST(RequestDispatch, AShortRequestTravelsWithZerosForTheBytesItLacks) {
  struct ShortCase {
    int32_t code;
    size_t given;
  };
  // Code 12 with 0 bytes sends the window followed by four zeros. Code 18 with 1037 bytes is one
  // byte short of its 1038-byte row.
  for (const ShortCase c : {ShortCase{13, 6}, ShortCase{12, 0}, ShortCase{12, 3},
                            ShortCase{18, 1037}, ShortCase{9, 30}}) {
    SCOPED_TRACE(::testing::Message() << c.code << " with " << c.given << " bytes");
    const std::vector<uint8_t> payload = Pattern(c.given);
    RecordingMonitor monitor;
    RecordingLog log;
    DispatchRequest(RequestText(c.code, payload), kWindow, log, monitor);
    ASSERT_EQ(monitor.sent.size(), 1u);
    // Every code listed above has a row, so the pointer returned by FindRequestRow is used
    // unchecked.
    const tarnwick::RequestRow& row = *tarnwick::FindRequestRow(c.code);
    std::vector<uint8_t> expected(row.block_size, 0);
    std::copy(payload.begin(), payload.end(), expected.begin());
    if (row.window_first) common::PackedWriter(expected).SetU32(0, kWindow);
    EXPECT_EQ(monitor.sent[0].block, expected);
  }
}

TEST(RequestDispatch, TheDeleteOfStation17IsTheWindowThen17) {
  RecordingMonitor monitor;
  RecordingLog log;
  // The payload's four leading zeros are replaced by the window. Station 17 follows at offset 4 as
  // a little-endian 32-bit integer.
  DispatchRequest(RequestText(12, {0, 0, 0, 0, 17, 0, 0, 0}), kWindow, log, monitor);
  ASSERT_EQ(monitor.sent.size(), 1u);
  EXPECT_EQ(monitor.sent[0].name, "DeleteStation");
  EXPECT_EQ(monitor.sent[0].block, (std::vector<uint8_t>{0xD4, 0xC3, 0xB2, 0xA1, 17, 0, 0, 0}));
}

TEST(RequestDispatch, AnUncompressedRequestIsTakenAsItIs) {
  // Header: kind 12, second field 0; then the block's bytes as tokens.
  RecordingMonitor monitor;
  RecordingLog log;
  // The tokens are hexadecimal bytes separated by '$', so "C" is 12 and "2A" is 42. The four 9s
  // fill the window's place and are overwritten.
  DispatchRequest("C$0$0$0$0$0$0$0$9$9$9$9$2A$0$0$0$", kWindow, log, monitor);
  ASSERT_EQ(monitor.sent.size(), 1u);
  EXPECT_EQ(monitor.sent[0].block, (std::vector<uint8_t>{0xD4, 0xC3, 0xB2, 0xA1, 42, 0, 0, 0}));
  EXPECT_EQ(log.lines.back(), "log Станция СКЗ удаление stationID= 42");
}

TEST(RequestDispatch, TextsThatCarryNoRequestSendNothing) {
  // A corrupt compressed part is the caller's error to report; nothing is logged first.
  std::string corrupt = RequestText(12, Pattern(8));
  // The last twelve characters, six "0$" tokens, are replaced with zeros, so the compressed part
  // no longer checks out.
  corrupt.replace(corrupt.size() - 12, 12, "0$0$0$0$0$0$");  // the Adler-32 and more
  // Only two bytes follow a header that promises 32, so decoding runs out of input.
  const std::string cut_short = "C$0$0$0$20$0$0$0$78$DA$";   // 32 compressed bytes promised
  for (const std::string& text : {corrupt, cut_short}) {
    SCOPED_TRACE(text);
    RecordingMonitor monitor;
    RecordingLog log;
    // Decoding fails before the first log line is written, so the exception leaves both the log
    // and the monitor empty.
    EXPECT_THROW(DispatchRequest(text, kWindow, log, monitor), tarnwick::MessageCodecError);
    EXPECT_TRUE(monitor.sent.empty());
    EXPECT_TRUE(log.lines.empty());
  }
  // An empty text and a lone "C" carry no whole header. These return quietly: no exception, no log
  // line, nothing sent.
  for (const std::string text : {"", "C"}) {
    RecordingMonitor monitor;
    RecordingLog log;
    DispatchRequest(text, kWindow, log, monitor);
    EXPECT_TRUE(monitor.sent.empty());
    EXPECT_TRUE(log.lines.empty());
  }
}

TEST(RequestDispatch, StringsEndWithTheBlockAndCannotWriteTheLog) {
  struct StringCase {
    const char* name;
    int32_t code;
    size_t offset;
    std::string bytes;  // what stands at the offset, length byte first (Windows-1251)
    std::string logged;
  };
  // For code 9, a string at offset 24 has its length byte there and at most 273 - 24 - 1 = 248
  // bytes after it, so the length 255 is cut to 248. Carriage return, line feed, 0x01 and 0x7F
  // each become '?'. In the code 22 case the second string, at offset 6, is all zeros, so the line
  // ends in two spaces. A zero length logs nothing after the prefix.
  const StringCase cases[] = {
      // The add-station block is 273 bytes: a string at 24 has 248 bytes of room.
      {"a length past the block", 9, 24, "\xFF" + std::string(300, 'a'),
       "Станция СКЗ добавление  " + std::string(248, 'a')},
      {"a line break and control characters", 9, 24, std::string("\x08") + "a\r\nb\x01\x7F" + "cd",
       "Станция СКЗ добавление  a??b??cd"},
      {"conversions in a string are text", 22, 22, std::string("\x04") + "%d%s",
       "Добавление БИП  %d%s  "},
      {"an empty string", 9, 24, std::string("\x00", 1), "Станция СКЗ добавление  "},
  };
  for (const StringCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Sixty spare zero bytes leave room for the 301-byte case at offset 24 inside the payload,
    // while the block still sent keeps its row's size.
    std::vector<uint8_t> payload(tarnwick::FindRequestRow(c.code)->block_size + 60, 0);
    std::copy(c.bytes.begin(), c.bytes.end(), payload.begin() + c.offset);
    RecordingMonitor monitor;
    RecordingLog log;
    DispatchRequest(RequestText(c.code, payload), kWindow, log, monitor);
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[1], "log " + c.logged);
    ASSERT_EQ(monitor.sent.size(), 1u);
    // However long a string claims to be, the sent block keeps the row's size.
    EXPECT_EQ(monitor.sent[0].block.size(), tarnwick::FindRequestRow(c.code)->block_size);
  }
}

}  // namespace
