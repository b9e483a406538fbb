/*
 * Wraps a GRP daily history record as a kind-52 message for one server, encoded, with the GRPHIST
 * row mark read from the record's own fields.
 */
#include "tarnwick/store/history_record.h"

#include "tarnwick/uplink/message_codec.h"

namespace tarnwick {

OutgoingMessage HistoryMessage(const std::string& server, std::string_view name,
                               const GrpHistoryRecord& record) {
  return {server, kHistoryKind, EncodeMessage(BuildMessage(kHistoryKind, name, record.bytes())),
          HistoryRowMark{.org = record.org(),
                         .controller_id = record.controller_id(),
                         .part = record.part(),
                         .unique_id = record.unique_id()}};
}

}  // namespace tarnwick
