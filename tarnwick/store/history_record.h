#pragma once
// The daily history message: the GRP daily history record (its layout is in
// tarnwick/records) as it goes to a server.

#include <cstdint>
#include <string>
#include <string_view>

#include "tarnwick/records/grp_history_record.h"
#include "tarnwick/uplink/message_sender.h"

namespace tarnwick {

inline constexpr uint8_t kHistoryKind = 52;

// The daily history message (kind 52): the name field (the agent sends "GPRS" there, as
// in its device messages), then the record, encoded for `server`. It carries the mark
// of the GRPHIST row the record names.
OutgoingMessage HistoryMessage(const std::string& server, std::string_view name,
                               const GrpHistoryRecord& record);

}  // namespace tarnwick
