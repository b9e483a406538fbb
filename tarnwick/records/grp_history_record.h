#pragma once
// The GRP daily history record (23217 bytes): one channel of one controller's day, the
// body of the kind-52 message and the HIST column of GRPHIST. The history import fills
// the channel's part (the scale, the four fields carried from the file's channel
// descriptor, the name, the unit and the samples, raw and converted); storing the record
// writes the agent's name, the controller, the channel, the row number and the day.
// Everything after the day time is zero.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/packed_record.h"
#include "tarnwick/records/device_time.h"

namespace tarnwick {

class GrpHistoryRecord {
 public:
  static constexpr size_t kSize = 23217;
  static constexpr size_t kSamples = 2880;  // a day at one sample every 30 seconds
  static constexpr size_t kOrgCapacity = 80;
  static constexpr size_t kChannelNameCapacity = 10;
  static constexpr size_t kUnitCapacity = 3;

  // The four 32-bit fields of the channel descriptor that the record carries unchanged,
  // in the record's order.
  static constexpr size_t kCarriedFields = 4;

  // Throws std::invalid_argument unless `bytes` holds exactly kSize bytes.
  explicit GrpHistoryRecord(std::span<uint8_t> bytes);

  // The channel's scale: the values of the lowest and the highest signal.
  float low() const { return fields_.GetFloat(kLowOffset); }
  void set_low(float value) { fields_.SetFloat(kLowOffset, value); }
  float high() const { return fields_.GetFloat(kHighOffset); }
  void set_high(float value) { fields_.SetFloat(kHighOffset, value); }

  // Field `index` (0 to 3) of the carried ones, as bits.
  uint32_t carried(size_t index) const { return fields_.GetU32(CarriedOffset(index)); }
  void set_carried(size_t index, uint32_t bits) { fields_.SetU32(CarriedOffset(index), bits); }

  std::string channel_name() const {
    return fields_.GetShortString(kChannelNameOffset, kChannelNameCapacity);
  }
  void set_channel_name(std::string_view name) {
    fields_.SetShortString(kChannelNameOffset, kChannelNameCapacity, name);
  }
  std::string unit() const { return fields_.GetShortString(kUnitOffset, kUnitCapacity); }
  void set_unit(std::string_view unit) { fields_.SetShortString(kUnitOffset, kUnitCapacity, unit); }

  // Sample k (0 to kSamples - 1): the raw reading and its value in the channel's units.
  // Throws std::out_of_range for k beyond the day.
  int32_t raw_sample(size_t k) const { return fields_.GetI32(RawOffset(k)); }
  void set_raw_sample(size_t k, int32_t raw) { fields_.SetI32(RawOffset(k), raw); }
  float value(size_t k) const { return fields_.GetFloat(ValueOffset(k)); }
  void set_value(size_t k, float value) { fields_.SetFloat(ValueOffset(k), value); }

  std::string org() const { return fields_.GetShortString(kOrgOffset, kOrgCapacity); }
  // The agent's name, cut to the field's 80 characters.
  void set_org(std::string_view agent_name) {
    fields_.SetShortString(kOrgOffset, kOrgCapacity, agent_name);
  }

  int32_t controller_id() const { return fields_.GetI32(kControllerIdOffset); }
  void set_controller_id(int32_t id) { fields_.SetI32(kControllerIdOffset, id); }

  // The channel, 1 to 12.
  int32_t part() const { return fields_.GetI32(kPartOffset); }
  void set_part(int32_t part) { fields_.SetI32(kPartOffset, part); }

  // The GRPHIST row number.
  int32_t unique_id() const { return fields_.GetI32(kUniqueIdOffset); }
  void set_unique_id(int32_t row) { fields_.SetI32(kUniqueIdOffset, row); }

  DateTime day_time() const { return fields_.GetDouble(kDayTimeOffset); }
  void set_day_time(DateTime time) { fields_.SetDouble(kDayTimeOffset, time); }

  std::span<uint8_t> bytes() const { return bytes_; }

 private:
  static constexpr size_t kLowOffset = 0;
  static constexpr size_t kHighOffset = 4;
  static constexpr size_t kCarriedOffset = 8;
  static constexpr size_t kChannelNameOffset = 24;
  static constexpr size_t kUnitOffset = 35;
  static constexpr size_t kRawOffset = 39;
  static constexpr size_t kValueOffset = kRawOffset + 4 * kSamples;  // 11559
  static constexpr size_t kOrgOffset = kValueOffset + 4 * kSamples;  // 23079
  static constexpr size_t kControllerIdOffset = 23160;
  static constexpr size_t kPartOffset = 23164;
  static constexpr size_t kUniqueIdOffset = 23168;
  static constexpr size_t kDayTimeOffset = 23172;

  static size_t CarriedOffset(size_t index);
  static size_t RawOffset(size_t k);
  static size_t ValueOffset(size_t k);

  std::span<uint8_t> bytes_;
  common::PackedWriter fields_;
};

}  // namespace tarnwick
