/*
 * Maps a server's request code to its table row and turns the request's payload into the block the
 * monitor gets. DispatchRequest decodes the text, logs the code with the row's name, or " unknown"
 * when there is no row, and stops there for an unknown code. For a known code it builds the block
 * with RequestBlock, logs a second line that RequestLogLine forms from the row's format and fields
 * read out of that finished block, and hands the block to the outbox. The table is indexed by code
 * minus 9, and a compile-time check keeps that valid.
 */
#include "tarnwick/relay/request_dispatch.h"

#include <algorithm>
#include <array>

#include "common/cp1251.h"
#include "common/packed_record.h"
#include "tarnwick/uplink/message_codec.h"

namespace tarnwick {
namespace {

using monitorlink::AgentName;
using Field = RequestLogField;
using Type = RequestLogField::Type;

// A field of the log line: a 32-bit integer read at `offset` in the block here, and a
// length-prefixed string in Str below.
constexpr Field Int(size_t offset) {
  return {Type::kInt32, offset};
}
constexpr Field Str(size_t offset) {
  return {Type::kString, offset};
}

constexpr bool kWindow = true;   // the first field becomes the agent's main window
constexpr bool kAsSent = false;  // the block goes as the server sent it

// The log texts are the system's own, blanks included. One row a code:
// code, name, monitor name, block size, first field, second log line and its fields.
// clang-format off
constexpr std::array<RequestRow, kLastRequestCode - kFirstRequestCode + 1> kRows = {{
    {9, " добавление станции ", monitorlink::kAddStation, 273, kWindow,
        "Станция СКЗ добавление  %s", {Str(24)}, 1},
    {10, " изменение программных настроек  станции ", monitorlink::kSetStationSettings, 277, kWindow,
        "Станция СКЗ прогр. настр. id=%d , name=%s, phone=%s", {Int(4), Str(28), Str(8)}, 3},
    {11, " изменение аппаратных настроек  станции ", monitorlink::kEnqueueCall, 106, kAsSent,
        "Станция СКЗ апп. настр. stationID= %d", {Int(0)}, 1},
    {12, " удаление станции ", monitorlink::kDeleteStation, 8, kWindow,
        "Станция СКЗ удаление stationID= %d", {Int(4)}, 1},
    {13, " опрос станции ", monitorlink::kEnqueueCall, 106, kAsSent,
        "Станция СКЗ опрос stationID= %d", {Int(0)}, 1},
    {14, " сброс тревог  станции ", monitorlink::kResetAllStationAlarms, 8, kWindow,
        "Станция СКЗ сброс тревог stationID= %d", {Int(4)}, 1},
    {15, " ручные установки  станции ", monitorlink::kAcceptStationManualSettings, 8, kWindow,
        "Станция СКЗ принять ручные уставки stationID= %d", {Int(4)}, 1},
    {16, " добавление контроллера ", monitorlink::kGrpAddController, 1028, kWindow,
        " Добавление КИТП ", {}, 0},
    {17, " изменение программных настр контроллера ", monitorlink::kGrpSetControllerSettings, 1032, kWindow,
        "Изменение КИТП  ID= %d  ", {Int(4)}, 1},
    {18, " изменение апппаратных настр контроллера ", monitorlink::kGrpEnqueueCall, 1038, kAsSent,
        "Апп настр КИТП  ID= %d", {Int(0)}, 1},
    {19, " удаление контроллера ", monitorlink::kGrpDeleteController, 8, kWindow,
        "Удаление КИТП  ID= %d", {Int(4)}, 1},
    {20, " опрос контроллера ", monitorlink::kGrpEnqueueCall, 1038, kAsSent,
        "Опрос КИТП   ID= %d", {Int(0)}, 1},
    {21, " история контроллера ", monitorlink::kGrpEnqueueCall, 1038, kAsSent,
        "История КИТП  ID= %d", {Int(0)}, 1},
    {22, " добавление бип ", monitorlink::kBipAddController, 1028, kWindow,
        "Добавление БИП  %s  %s", {Str(22), Str(6)}, 2},
    {23, " изменение программных настр бип ", monitorlink::kBipSetControllerSettings, 1032, kWindow,
        "Изменение прогр. настроек БИП  ID= %d", {Int(4)}, 1},
    {24, " изменение апппаратных настр бип ", monitorlink::kBipEnqueueCall, 1038, kAsSent,
        "Изменение апп. настроек БИП  ID= %d", {Int(0)}, 1},
    {25, " удаление   бип ", monitorlink::kBipDeleteController, 8, kWindow,
        "Удаление БИП ID= %d", {Int(4)}, 1},
    {26, " добавление тиз ", monitorlink::kTizAddController, 1028, kWindow,
        "Добавление ТИЗ", {}, 0},
    {27, " изменение программных настр тиз ", monitorlink::kTizSetControllerSettings, 1032, kWindow,
        "Изменение прогр. настроек ТИЗ  ID= %d", {Int(4)}, 1},
    {28, " изменение апппаратных настр тиз ", monitorlink::kTizEnqueueCall, 1038, kAsSent,
        "Изменение апп. настроек ТИЗ   ID= %d", {Int(0)}, 1},
    {29, " удаление  тиз ", monitorlink::kTizDeleteController, 8, kWindow,
        "Удаление ТИЗ  ID= %d", {Int(4)}, 1},
    {30, " unknown", monitorlink::kSetStationMaintenance, 12, kWindow,
        "Станция СКЗ на обслуживание/снятие  %d", {Int(4)}, 1},
}};
// clang-format on

constexpr bool RowsInCodeOrder() {
  // Row i must hold code 9 + i, so that FindRequestRow can index without searching; code 17, for
  // example, must sit at index 8. A row out of order or a gap in the codes makes the static_assert
  // below fail to compile.
  for (size_t i = 0; i < kRows.size(); ++i) {
    if (kRows[i].code != kFirstRequestCode + static_cast<int32_t>(i)) return false;
  }
  return true;
}
static_assert(RowsInCodeOrder(), "a code's row is found at its place");

// The first log line's name for a code with no row; row 30 carries the same text as its own name.
constexpr std::string_view kUnknownName = " unknown";

// A string of the block as the log shows it: its length byte and at most that many
// bytes, none past the block, control characters as "?".
std::string LoggedString(std::span<const uint8_t> block, size_t offset) {
  // An offset at or past the end has no length byte to read, so the field logs as an empty text.
  if (offset >= block.size()) return {};
  // The bytes after the length byte up to the block's end. For an 8-byte block and offset 4, room
  // is 3, so at most 3 characters are read whatever the length byte says; the capacity caps the
  // read further.
  const size_t room = block.size() - offset - 1;
  const common::PackedReader reader(block);
  std::string text = reader.GetShortString(offset, std::min(room, common::kMaxShortStringCapacity));
  for (char& c : text) {
    const auto byte = static_cast<uint8_t>(c);
    // Bytes from 0x80 up pass unchanged, as the Windows-1251 letters the log shows.
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return text;
}

std::string FieldText(const RequestLogField& field, std::span<const uint8_t> block) {
  if (field.type == Type::kString) return LoggedString(block, field.offset);
  // An integer whose 4 bytes would run past the block logs as "0"; for example offset 4 in a
  // 6-byte block.
  if (field.offset + 4 > block.size()) return "0";
  return std::to_string(common::PackedReader(block).GetI32(field.offset));
}

}  // namespace

const RequestRow* FindRequestRow(int32_t code) {
  // Codes outside the range give null, and the check comes before the subtraction so the index
  // stays in range: code 9 maps to index 0, code 30 to index 21.
  if (code < kFirstRequestCode || code > kLastRequestCode) return nullptr;
  return &kRows[static_cast<size_t>(code - kFirstRequestCode)];
}

std::vector<uint8_t> RequestBlock(const RequestRow& row, std::span<const uint8_t> payload,
                                  monitorlink::WindowHandle main_window) {
  // The block starts zeroed at the row's size before the payload is copied in. A 3-byte payload
  // for an 8-byte block leaves the last 5 bytes zero; a 300-byte payload for a 273-byte block
  // loses its last 27 bytes.
  std::vector<uint8_t> block(row.block_size, 0);
  std::copy_n(payload.begin(), std::min(payload.size(), block.size()), block.begin());
  // This runs after the copy, so for these rows the payload's first 4 bytes never reach the
  // monitor. Copying after this write would overwrite the window.
  if (row.window_first) common::PackedWriter(block).SetU32(0, main_window);
  return block;
}

std::string RequestLogLine(const RequestRow& row, std::span<const uint8_t> block) {
  // The format's conversions take the fields in order; what a field holds is never
  // read as a format.
  const std::string format = common::Utf8ToCp1251(row.format);
  std::string line;
  size_t next_field = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    // Only "%d" or "%s" takes a field, and only while fields remain: a third "%d" in a row whose
    // field_count is 2 is copied as literal text. The field's own type, not the letter, decides
    // how it is read.
    if (format[i] == '%' && i + 1 < format.size() &&
        (format[i + 1] == 'd' || format[i + 1] == 's') && next_field < row.field_count) {
      line += FieldText(row.fields[next_field++], block);
      // Skips the conversion letter, which the field text has replaced.
      ++i;
    } else {
      line.push_back(format[i]);
    }
  }
  return line;
}

void DispatchRequest(std::string_view text, monitorlink::WindowHandle main_window, LogSink& log,
                     MonitorOutbox& monitor) {
  // A text of zero or one character returns before decoding, so nothing is logged.
  if (text.size() <= 1) return;
  const DecodedMessage request = DecodeMessage(text);
  const int32_t code = request.kind();
  const RequestRow* row = FindRequestRow(code);
  const std::string_view name = row != nullptr ? row->name : kUnknownName;
  // The first line is written before the null check, so every request that decodes shows in the
  // log, unknown codes included.
  log.Log(common::Utf8ToCp1251("получен запрос N=") + std::to_string(code) + " , " +
          common::Utf8ToCp1251(name));
  if (row == nullptr) return;

  // The second log line is read from the finished block, so it shows what the monitor gets, with
  // zeros for fields the payload lacked.
  const std::vector<uint8_t> block = RequestBlock(*row, request.payload(), main_window);
  log.Log(RequestLogLine(*row, block));
  // Nothing waits for an answer; the effect comes back later as device reports.
  monitor.SendToMonitor(row->monitor_name, block);
}

}  // namespace tarnwick
