#include "tarnwick/store/history_record.h"

#include "tarnwick/records/record_view.h"

namespace tarnwick {

GrpHistoryRecord::GrpHistoryRecord(std::span<uint8_t> bytes)
    : bytes_(RequireRecordSize(bytes, kSize, "GRP daily history record")), fields_(bytes_) {}

}  // namespace tarnwick
