#include "tarnwick/store/history_record.h"

#include "tarnwick/records/record_view.h"
#include "tarnwick/uplink/message_codec.h"

namespace tarnwick {
namespace {

constexpr uint8_t kHistoryKind = 52;

}  // namespace

GrpHistoryRecord::GrpHistoryRecord(std::span<uint8_t> bytes)
    : bytes_(RequireRecordSize(bytes, kSize, "GRP daily history record")), fields_(bytes_) {}

OutgoingMessage HistoryMessage(const std::string& server, std::string_view agent_name,
                               const GrpHistoryRecord& record) {
  return {server, kHistoryKind,
          EncodeMessage(BuildMessage(kHistoryKind, agent_name, record.bytes())),
          HistoryRowMark{.org = record.org(),
                         .controller_id = record.controller_id(),
                         .part = record.part(),
                         .unique_id = record.unique_id()}};
}

}  // namespace tarnwick
