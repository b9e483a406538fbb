#pragma once
// The 16 bytes in front of every single-device report: the device identifier (filled
// only in reports the agent rebuilds), the reason, and the monitor's error flag.

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/packed_record.h"

namespace tarnwick {

class DeviceInfoHeader {
 public:
  static constexpr size_t kSize = 16;

  // Throws std::invalid_argument unless `bytes` holds exactly kSize bytes.
  explicit DeviceInfoHeader(std::span<uint8_t> bytes);

  // The monitor leaves this unset; the agent fills it in the reports it rebuilds.
  int32_t device_id() const { return fields_.GetI32(kDeviceIdOffset); }
  void set_device_id(int32_t id) { fields_.SetI32(kDeviceIdOffset, id); }

  int32_t reason() const { return fields_.GetI32(kReasonOffset); }
  void set_reason(int32_t reason) { fields_.SetI32(kReasonOffset, reason); }

  // Non-zero when the monitor reports that the operation on the device failed.
  int32_t error_flag() const { return fields_.GetI32(kErrorFlagOffset); }
  void set_error_flag(int32_t flag) { fields_.SetI32(kErrorFlagOffset, flag); }

 private:
  static constexpr size_t kDeviceIdOffset = 4;
  static constexpr size_t kReasonOffset = 8;
  static constexpr size_t kErrorFlagOffset = 12;

  common::PackedWriter fields_;
};

}  // namespace tarnwick
