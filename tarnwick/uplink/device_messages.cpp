#include "tarnwick/uplink/device_messages.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "common/packed_record.h"
#include "tarnwick/uplink/message_codec.h"

namespace tarnwick {

int32_t ListMessageKind(DeviceClass device_class) {
  switch (device_class) {
    case DeviceClass::kSkz:
      return 1;
    case DeviceClass::kGrp:
      return 2;
    case DeviceClass::kBip:
      return 3;
    case DeviceClass::kTiz:
      return 4;
  }
  throw std::invalid_argument("no device class " + std::to_string(static_cast<int>(device_class)));
}

int32_t ReportMessageKind(DeviceClass device_class) {
  return ListMessageKind(device_class) + 4;
}

OutgoingMessage DeviceMessage(const std::string& server, int32_t kind,
                              std::span<const uint8_t> body) {
  const std::vector<uint8_t> message = BuildMessage(kind, kDeviceMessageName, body);
  return {server, static_cast<uint8_t>(kind), EncodeMessage(message)};
}

OutgoingMessage ReportMessage(const std::string& server, DeviceClass device_class, int32_t reason,
                              std::span<const uint8_t> report) {
  std::vector<uint8_t> body(4 + report.size());
  common::PackedWriter(body).SetI32(0, reason);
  std::copy(report.begin(), report.end(), body.begin() + 4);
  return DeviceMessage(server, ReportMessageKind(device_class), body);
}

}  // namespace tarnwick
