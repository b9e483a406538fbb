#include "tarnwick/uplink/answer_processing.h"

#include <array>
#include <optional>
#include <string>

#include "common/cp1251.h"
#include "common/packed_record.h"
#include "tarnwick/uplink/message_codec.h"
#include "tarnwick/uplink/report_layout.h"

namespace tarnwick {
namespace {

constexpr int32_t kServerStartedKind = 100;
constexpr int32_t kUnmarkedKind = 33;
constexpr int32_t kHistoryKind = 52;

// The daily history record follows the name field; its fields at their record offsets.
constexpr size_t kHistoryAt = kRecordAfterName;
constexpr size_t kHistoryOrgAt = kHistoryAt + 23079;
constexpr size_t kHistoryOrgCapacity = 80;
constexpr size_t kHistoryControllerAt = kHistoryAt + 23160;
constexpr size_t kHistoryPartAt = kHistoryAt + 23164;
constexpr size_t kHistoryRowAt = kHistoryAt + 23168;

// The class names of the row-number report, for codes 0 to 4.
const char* ClassTypeName(uint8_t class_code) {
  static constexpr std::array<const char*, 5> kNames = {"Tskz", "Tbip", "Tgrp", "Ttiz", "Tunknown"};
  return kNames[class_code < kNames.size() ? class_code : kNames.size() - 1];
}

}  // namespace

void ProcessAnswer(std::string_view answer_line, SenderWindow& window) {
  std::string rest = StripAgentPrefix(answer_line);
  if (rest.empty()) return;
  const DecodedMessage message = DecodeMessage(rest);
  if (message.kind() == kServerStartedKind) {
    const common::PackedReader fields(message.bytes());
    window.PostServerStarted(
        fields.GetShortString(kHeaderSize, NameFieldSize(kServerStartedKind) - 1));
  } else {
    window.PostServerRequest(std::move(rest));
  }
}

void MarkAsSent(std::string_view message_text, SenderWindow& window) {
  const DecodedMessage message = DecodeMessage(StripAgentPrefix(message_text));
  const common::PackedReader fields(message.bytes());
  const int32_t kind = message.kind();
  if (kind == kUnmarkedKind) return;
  if (kind == kHistoryKind) {
    window.PostMarkHistSent({.org = fields.GetShortString(kHistoryOrgAt, kHistoryOrgCapacity),
                             .controller_id = fields.GetI32(kHistoryControllerAt),
                             .part = fields.GetI32(kHistoryPartAt),
                             .unique_id = fields.GetI32(kHistoryRowAt)});
    return;
  }

  MsgZapBDRec record;
  if (const std::optional<DeviceReportLayout> layout = DeviceReportLayoutOf(kind)) {
    record.class_code = layout->class_code;
    record.unique_id = fields.GetI32(layout->unique_id_at);
    record.name = fields.GetShortString(layout->name_at, layout->name_capacity);
  }
  if (record.unique_id < kLowestRowNumber || record.unique_id > kHighestRowNumber) {
    window.PostSenderLog(
        common::Utf8ToCp1251(
            "!!!!!!!!! ошибка в уникальном номере для пометки в БД что запись послана unicIdx=") +
        std::to_string(record.unique_id) + " tip=" + ClassTypeName(record.class_code) +
        common::Utf8ToCp1251(" имя=") + record.name);
  }
  window.PostMarkSent(std::move(record));
}

}  // namespace tarnwick
