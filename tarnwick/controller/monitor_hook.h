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
#include "tarnwick/records/device_class.h"

namespace tarnwick {

// What the hook hands on to the agent.
class MonitorEvents {
 public:
  virtual ~MonitorEvents() = default;
  virtual void HideWindow() = 0;
  virtual void ShowRequest() = 0;
  virtual void ExitRequest() = 0;
  virtual void ExitReady() = 0;
  // A device list whose count agrees with its size; `count` is not 0.
  virtual void DeviceList(DeviceClass device_class, std::span<const uint8_t> block,
                          uint32_t count) = 0;
  // A device list whose count disagrees with its size: the agent must end at once.
  virtual void BadDeviceList(DeviceClass device_class, uint32_t count, size_t size) = 0;
  // One device's report, of the right size. `tcp` tells TCPGRPControllerInfo apart.
  virtual void DeviceReport(DeviceClass device_class, std::span<const uint8_t> block, bool tcp) = 0;
  virtual void GrpHistoryReceived(std::span<const uint8_t> block) = 0;
};

// The record sizes of the lists and the sizes of the single reports.
inline constexpr size_t kSkzListRecord = 670;
inline constexpr size_t kGrpListRecord = 1507;
inline constexpr size_t kBipListRecord = 503;
inline constexpr size_t kTizListRecord = 450;
inline constexpr size_t kStationInfoSize = 686;
inline constexpr size_t kControllerInfoSize = 2064;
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
