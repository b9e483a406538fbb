/*
 * Handles an accepted answer on the sender thread. Its first line either announces a server or is
 * passed on as a request. The message's row mark is then acknowledged. Both steps reach the window
 * only as posted messages.
 */
#include "tarnwick/uplink/answer_processing.h"

#include <array>
#include <string>
#include <variant>

#include "common/cp1251.h"
#include "common/packed_record.h"
#include "tarnwick/uplink/message_codec.h"

namespace tarnwick {
namespace {

constexpr int32_t kServerStartedKind = 100;

// The class names of the row-number report, for codes 0 to 4.
const char* ClassTypeName(uint8_t class_code) {
  static constexpr std::array<const char*, 5> kNames = {"Tskz", "Tbip", "Tgrp", "Ttiz", "Tunknown"};
  // Codes past 4 fall onto the last entry, so code 7 prints "Tunknown".
  return kNames[class_code < kNames.size() ? class_code : kNames.size() - 1];
}

}  // namespace

void ProcessAnswer(std::string_view answer_line, SenderWindow& window) {
  std::string rest = StripAgentPrefix(answer_line);
  // An empty remainder posts nothing and skips decoding.
  if (rest.empty()) return;
  const DecodedMessage message = DecodeMessage(rest);
  if (message.kind() == kServerStartedKind) {
    const common::PackedReader fields(message.bytes());
    window.PostServerStarted(
        fields.GetShortString(kHeaderSize, NameFieldSize(kServerStartedKind) - 1));
  } else {
    // The request carries the still-encoded text after the prefix, not the decoded message.
    window.PostServerRequest(std::move(rest));
  }
}

void MarkAsSent(const RowMark& mark, SenderWindow& window) {
  if (std::holds_alternative<NoRowMark>(mark)) return;
  if (const HistoryRowMark* history = std::get_if<HistoryRowMark>(&mark)) {
    window.PostMarkHistSent(*history);
    return;
  }
  DeviceRowMark row = std::get<DeviceRowMark>(mark);
  // -1 is kNoRowUniqueId, so rows without a number pass quietly; 20000001 is logged, yet it is
  // still posted below.
  if (row.unique_id < kLowestRowNumber || row.unique_id > kHighestRowNumber) {
    window.PostSenderLog(
        common::Utf8ToCp1251(
            "!!!!!!!!! ошибка в уникальном номере для пометки в БД что запись послана unicIdx=") +
        std::to_string(row.unique_id) + " tip=" + ClassTypeName(row.class_code) +
        common::Utf8ToCp1251(" имя=") + row.name);
  }
  window.PostMarkSent(std::move(row));
}

}  // namespace tarnwick
