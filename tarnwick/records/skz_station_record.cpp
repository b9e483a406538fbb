#include "tarnwick/records/skz_station_record.h"

#include <algorithm>
#include <string>

#include "tarnwick/records/reason.h"
#include "tarnwick/records/record_view.h"

namespace tarnwick {

SkzStationRecord::SkzStationRecord(std::span<uint8_t> bytes)
    : bytes_(RequireRecordSize(bytes, kSize, "SKZ station record")), fields_(bytes_) {}

std::string SkzStationRecord::org() const {
  return fields_.GetShortString(kOrgOffset, kOrgCapacity);
}

void SkzStationRecord::set_org(std::string_view agent_name) {
  fields_.SetShortString(kOrgOffset, kOrgCapacity, agent_name);
}

StationInfoBlock::StationInfoBlock(std::span<uint8_t> bytes)
    : bytes_(RequireRecordSize(bytes, kSize, "StationInfo block")) {}

StationInfoBytes BuildListStationBlock(std::span<const uint8_t> record) {
  CheckRecordSize(record.size(), SkzStationRecord::kSize, "SKZ station record");
  StationInfoBytes block{};
  StationInfoBlock(block).header().set_reason(kReasonAddDevice);
  std::copy(record.begin(), record.end(), block.begin() + DeviceInfoHeader::kSize);
  return block;
}

}  // namespace tarnwick
