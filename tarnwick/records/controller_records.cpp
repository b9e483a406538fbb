#include "tarnwick/records/controller_records.h"

#include <algorithm>
#include <stdexcept>

#include "tarnwick/records/record_view.h"

namespace tarnwick {

const ControllerLayout& ControllerLayoutOf(DeviceClass device_class) {
  switch (device_class) {
    case DeviceClass::kGrp:
      return kGrpLayout;
    case DeviceClass::kBip:
      return kBipLayout;
    case DeviceClass::kTiz:
      return kTizLayout;
    case DeviceClass::kSkz:
      break;
  }
  throw std::invalid_argument("device class " + std::to_string(static_cast<int>(device_class)) +
                              " has no controller record");
}

ControllerRecord::ControllerRecord(const ControllerLayout& layout, std::span<uint8_t> bytes)
    : layout_(&layout),
      bytes_(RequireRecordSize(bytes, layout.size, layout.what)),
      fields_(bytes_) {}

std::string ControllerRecord::org() const {
  return fields_.GetShortString(layout_->org_offset, kOrgCapacity);
}

void ControllerRecord::set_org(std::string_view agent_name) {
  fields_.SetShortString(layout_->org_offset, kOrgCapacity, agent_name);
}

ControllerReport::ControllerReport(std::span<uint8_t> bytes)
    : bytes_(RequireRecordSize(bytes, kSize, "controller report")) {}

ControllerRecord ControllerReport::record(const ControllerLayout& layout) const {
  return ControllerRecord(layout, area().first(layout.size));
}

ControllerReportBytes RebuildControllerReport(DeviceClass device_class,
                                              std::span<const uint8_t> stored_record,
                                              int32_t reason) {
  const ControllerLayout& layout = ControllerLayoutOf(device_class);
  ControllerReportBytes bytes{};
  const ControllerReport report(bytes);
  const auto carried = stored_record.first(std::min(stored_record.size(), layout.size));
  std::copy(carried.begin(), carried.end(), report.area().begin());
  DeviceInfoHeader header = report.header();
  header.set_device_id(report.record(layout).device_id());
  header.set_reason(reason);
  return bytes;
}

}  // namespace tarnwick
