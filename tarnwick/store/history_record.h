#pragma once
// The GRP daily history record (23217 bytes): one channel of one controller's day, the
// body of the kind-52 message and the HIST column of GRPHIST. The history import fills
// the channel's data; storing the record writes the fields below.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/packed_record.h"
#include "tarnwick/records/device_time.h"
#include "tarnwick/uplink/message_sender.h"

namespace tarnwick {

class GrpHistoryRecord {
 public:
  static constexpr size_t kSize = 23217;
  static constexpr size_t kOrgCapacity = 80;
  static constexpr size_t kChannelNameCapacity = 10;

  // Throws std::invalid_argument unless `bytes` holds exactly kSize bytes.
  explicit GrpHistoryRecord(std::span<uint8_t> bytes);

  std::string channel_name() const {
    return fields_.GetShortString(kChannelNameOffset, kChannelNameCapacity);
  }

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
  static constexpr size_t kChannelNameOffset = 24;
  static constexpr size_t kOrgOffset = 23079;
  static constexpr size_t kControllerIdOffset = 23160;
  static constexpr size_t kPartOffset = 23164;
  static constexpr size_t kUniqueIdOffset = 23168;
  static constexpr size_t kDayTimeOffset = 23172;

  std::span<uint8_t> bytes_;
  common::PackedWriter fields_;
};

// The daily history message (kind 52): the agent's name, then the record, encoded for
// `server`. It carries the mark of the GRPHIST row the record names.
OutgoingMessage HistoryMessage(const std::string& server, std::string_view agent_name,
                               const GrpHistoryRecord& record);

}  // namespace tarnwick
