#include "tarnwick/records/grp_history_record.h"

#include <stdexcept>
#include <string>

#include "tarnwick/records/record_view.h"

namespace tarnwick {
namespace {

void CheckIndex(size_t index, size_t count, const char* what) {
  if (index >= count) {
    throw std::out_of_range(std::string("GRP daily history record: no ") + what + " " +
                            std::to_string(index) + " (there are " + std::to_string(count) + ")");
  }
}

}  // namespace

GrpHistoryRecord::GrpHistoryRecord(std::span<uint8_t> bytes)
    : bytes_(RequireRecordSize(bytes, kSize, "GRP daily history record")), fields_(bytes_) {}

size_t GrpHistoryRecord::CarriedOffset(size_t index) {
  CheckIndex(index, kCarriedFields, "carried field");
  return kCarriedOffset + 4 * index;
}

size_t GrpHistoryRecord::RawOffset(size_t k) {
  CheckIndex(k, kSamples, "sample");
  return kRawOffset + 4 * k;
}

size_t GrpHistoryRecord::ValueOffset(size_t k) {
  CheckIndex(k, kSamples, "sample");
  return kValueOffset + 4 * k;
}

}  // namespace tarnwick
