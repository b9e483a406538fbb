#pragma once
// The SKZ station record (670 bytes) and the 686-byte "StationInfo" block that puts a
// device info header in front of it. The block is also the form an SKZ row stores.
// The agent reads a handful of fields and writes ORG and UNIQUEID; every other byte
// belongs to the monitor and is carried unchanged.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/packed_record.h"
#include "tarnwick/records/device_info_header.h"

namespace tarnwick {

class SkzStationRecord {
 public:
  static constexpr size_t kSize = 670;
  static constexpr size_t kNameCapacity = 80;

  // Throws std::invalid_argument unless `bytes` holds exactly kSize bytes.
  explicit SkzStationRecord(std::span<uint8_t> bytes);

  int32_t station_id() const { return fields_.GetI32(kStationIdOffset); }
  std::string name() const { return fields_.GetShortString(kNameOffset, kNameCapacity); }

  std::string org() const;
  // The agent's name, cut to the field's 32 characters.
  void set_org(std::string_view agent_name);

  uint16_t state_flags() const { return fields_.GetU16(kStateFlagsOffset); }

  // A 16-bit value of the monitor's that the dial-error suppression only tests for
  // zero; a change of it lets the same dial error through again.
  bool offset441_nonzero() const { return fields_.GetU16(kOffset441) != 0; }

  int32_t unique_id() const { return fields_.GetI32(kUniqueIdOffset); }
  void set_unique_id(int32_t row) { fields_.SetI32(kUniqueIdOffset, row); }

  // A single-station report whose marker is 1 is not forwarded.
  bool skip_marked() const { return fields_.GetU8(kSkipMarkerOffset) == 1; }

  std::span<uint8_t> bytes() const { return bytes_; }

 private:
  static constexpr size_t kStationIdOffset = 0;
  static constexpr size_t kNameOffset = 24;
  static constexpr size_t kOrgOffset = 105;
  static constexpr size_t kStateFlagsOffset = 405;
  static constexpr size_t kOffset441 = 441;
  static constexpr size_t kUniqueIdOffset = 579;
  static constexpr size_t kSkipMarkerOffset = 583;

  std::span<uint8_t> bytes_;
  common::PackedWriter fields_;
};

// A "StationInfo" report as the monitor sends it and as an SKZ row stores it.
class StationInfoBlock {
 public:
  static constexpr size_t kSize = DeviceInfoHeader::kSize + SkzStationRecord::kSize;  // 686

  // Throws std::invalid_argument unless `bytes` holds exactly kSize bytes.
  explicit StationInfoBlock(std::span<uint8_t> bytes);

  DeviceInfoHeader header() const {
    return DeviceInfoHeader(bytes_.first(DeviceInfoHeader::kSize));
  }
  SkzStationRecord station() const {
    return SkzStationRecord(bytes_.subspan(DeviceInfoHeader::kSize));
  }
  std::span<uint8_t> bytes() const { return bytes_; }

 private:
  std::span<uint8_t> bytes_;
};

using StationInfoBytes = std::array<uint8_t, StationInfoBlock::kSize>;
// A "StationInfo" block as the monitor sent it, of its exact size.
using StationInfoSpan = std::span<const uint8_t, StationInfoBlock::kSize>;

// The stored form of a station that came in a list: a header that is zero but for the
// reason REASON_ADD_DEVICE, then the 670-byte record. Throws std::invalid_argument
// unless `record` holds exactly 670 bytes.
StationInfoBytes BuildListStationBlock(std::span<const uint8_t> record);

}  // namespace tarnwick
