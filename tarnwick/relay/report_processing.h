#pragma once
// Where the monitor's device reports go once the monitor hook has checked their sizes:
// the device lists, the single-device reports and the notice of a GRP history file.

#include <cstdint>
#include <span>

#include "tarnwick/records/controller_records.h"
#include "tarnwick/records/device_class.h"
#include "tarnwick/records/skz_station_record.h"

namespace tarnwick {

class ReportProcessing {
 public:
  virtual ~ReportProcessing() = default;
  // The records of a device list, its count left behind: whole records of the class's
  // size, as many as the list's count says.
  virtual void DeviceList(DeviceClass device_class, std::span<const uint8_t> records) = 0;
  virtual void StationInfo(StationInfoSpan block) = 0;
  // GRP, BIP or TIZ.
  virtual void ControllerInfo(DeviceClass device_class, ControllerInfoSpan block) = 0;
  virtual void GrpHistoryReceived(std::span<const uint8_t> block) = 0;
};

}  // namespace tarnwick
