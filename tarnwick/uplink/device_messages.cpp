/*
 * Builds the uplink messages for device records and the control messages. Each one goes through
 * BuildMessage and EncodeMessage and is paired with its server and kind byte. Device messages also
 * get the row mark read out of their record by the class's view, which the acknowledgement later
 * uses to mark that row as sent.
 */
#include "tarnwick/uplink/device_messages.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "common/packed_record.h"
#include "tarnwick/records/controller_records.h"
#include "tarnwick/records/device_info_header.h"
#include "tarnwick/records/skz_station_record.h"
#include "tarnwick/uplink/message_codec.h"

namespace tarnwick {
namespace {

// The row a device record names. The record views need bytes they may write, so they
// look at a copy.
DeviceRowMark MarkOf(DeviceClass device_class, std::span<const uint8_t> record) {
  std::vector<uint8_t> bytes(record.begin(), record.end());
  DeviceRowMark mark;
  // The class code is the enum's value narrowed to a byte.
  mark.class_code = static_cast<uint8_t>(device_class);
  if (device_class == DeviceClass::kSkz) {
    const SkzStationRecord station(bytes);
    mark.unique_id = station.unique_id();
    mark.name = station.name();
  } else {
    const ControllerRecord controller(ControllerLayoutOf(device_class), bytes);
    mark.unique_id = controller.unique_id();
    mark.name = controller.name();
  }
  return mark;
}

size_t RecordSize(DeviceClass device_class) {
  // SKZ records have a fixed size; the controller classes take theirs from the class's layout.
  return device_class == DeviceClass::kSkz ? SkzStationRecord::kSize
                                           : ControllerLayoutOf(device_class).size;
}

OutgoingMessage DeviceMessage(const std::string& server, int32_t kind,
                              std::span<const uint8_t> body) {
  const std::vector<uint8_t> message = BuildMessage(kind, kDeviceMessageName, body);
  // Only list and report kinds, 1 to 8, come through here, so the byte holds them.
  return {server, static_cast<uint8_t>(kind), EncodeMessage(message)};
}

}  // namespace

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
  // Reached only by a value outside the four named classes, such as an integer cast to
  // DeviceClass.
  throw std::invalid_argument("no device class " + std::to_string(static_cast<int>(device_class)));
}

int32_t ReportMessageKind(DeviceClass device_class) {
  // Reports sit four kinds above lists, so GRP list kind 2 becomes report kind 6.
  return ListMessageKind(device_class) + 4;
}

OutgoingMessage ListMessage(const std::string& server, DeviceClass device_class,
                            std::span<const uint8_t> record) {
  OutgoingMessage message = DeviceMessage(server, ListMessageKind(device_class), record);
  message.mark = MarkOf(device_class, record);
  return message;
}

OutgoingMessage ReportMessage(const std::string& server, DeviceClass device_class, int32_t reason,
                              std::span<const uint8_t> report) {
  // The body is the 4-byte reason at offset 0 followed by the report, so a 2064-byte controller
  // report gives 2068 bytes.
  std::vector<uint8_t> body(4 + report.size());
  common::PackedWriter(body).SetI32(0, reason);
  std::copy(report.begin(), report.end(), body.begin() + 4);
  OutgoingMessage message = DeviceMessage(server, ReportMessageKind(device_class), body);
  // The mark is read from the report, not the body, skipping the device header to reach the
  // class's record.
  message.mark =
      MarkOf(device_class, report.subspan(DeviceInfoHeader::kSize, RecordSize(device_class)));
  return message;
}

OutgoingMessage ControlMessage(const std::string& server, uint8_t kind,
                               std::string_view agent_name) {
  return {server, kind, EncodeMessage(BuildMessage(kind, agent_name, {}))};
}

}  // namespace tarnwick
