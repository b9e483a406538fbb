#pragma once
// Where the monitor's device reports go once the window hook has checked them: the
// device lists, the single-device reports and the notice of a GRP history file.

#include <cstdint>
#include <span>

#include "tarnwick/records/device_class.h"

namespace tarnwick {

class ReportProcessing {
 public:
  virtual ~ReportProcessing() = default;
  virtual void DeviceList(DeviceClass device_class, std::span<const uint8_t> block,
                          uint32_t count) = 0;
  virtual void DeviceReport(DeviceClass device_class, std::span<const uint8_t> block, bool tcp) = 0;
  virtual void GrpHistoryReceived(std::span<const uint8_t> block) = 0;
};

}  // namespace tarnwick
