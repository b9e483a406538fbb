#pragma once
// The hook in front of the agent's main window: every message from the monitor passes
// through it first. It hides the window on message 1025, and dispatches the monitor's
// data blocks by their tag, in a fixed order, with the size each name must have.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "monitorlink/frame.h"
#include "monitorlink/names.h"
#include "monitorlink/transport.h"
#include "tarnwick/records/controller_records.h"
#include "tarnwick/records/device_class.h"
#include "tarnwick/records/skz_station_record.h"

namespace tarnwick {

// What the hook hands on to the agent. Every block comes at the size its name must
// have: the hook is the one place where the sizes are checked.
class MonitorEvents {
 public:
  virtual ~MonitorEvents() = default;
  virtual void HideWindow() = 0;
  virtual void ShowRequest() = 0;
  virtual void ExitRequest() = 0;
  virtual void ExitReady() = 0;
  // The records of a device list whose count agrees with its size (the count is not 0):
  // exactly that many whole records, the count and any bytes after them left out.
  virtual void DeviceList(DeviceClass device_class, std::span<const uint8_t> records) = 0;
  // A device list whose count disagrees with its size: the agent must end at once.
  virtual void BadDeviceList(DeviceClass device_class, uint32_t count, size_t size) = 0;
  // One device's report: "StationInfo", or a GRP ("GRPControllerInfo" and
  // "TCPGRPControllerInfo" alike), BIP or TIZ controller report.
  virtual void StationInfo(StationInfoSpan block) = 0;
  virtual void ControllerInfo(DeviceClass device_class, ControllerInfoSpan block) = 0;
  virtual void GrpHistoryReceived(std::span<const uint8_t> block) = 0;
};

// The size of the notice of a received GRP history file.
inline constexpr size_t kGrpHistoryReceivedSize = 36;

// The window message that hides the main window (the first user message + 1).
inline constexpr uint32_t kHideMessage = 1025;

class MonitorHook {
 public:
  MonitorHook(const monitorlink::MessageNumbers& numbers, MonitorEvents& events)
      : numbers_(numbers), events_(events) {}

  // What became of one message, for the trace.
  struct Outcome {
    std::string_view name;  // the name whose tag matched; empty for no name
    bool accepted = false;
  };

  // Sees one message; nothing once the agent is closing. The caller then passes the
  // message on to the window itself.
  Outcome Handle(const monitorlink::Message& message);

  // From now on the hook only passes messages on.
  void SetClosing() { closing_ = true; }
  bool closing() const { return closing_; }

 private:
  const monitorlink::MessageNumbers& numbers_;
  MonitorEvents& events_;
  bool closing_ = false;
};

}  // namespace tarnwick
