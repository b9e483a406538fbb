#include "tarnwick/controller/monitor_hook.h"

#include <array>
#include <cstring>

#include "tarnwick/records/controller_records.h"
#include "tarnwick/records/skz_station_record.h"

namespace tarnwick {
namespace {

using monitorlink::AgentName;

static_assert(SkzStationRecord::kSize == kSkzListRecord);
static_assert(GrpControllerRecord::kSize == kGrpListRecord);
static_assert(BipControllerRecord::kSize == kBipListRecord);
static_assert(TizControllerRecord::kSize == kTizListRecord);
static_assert(StationInfoBlock::kSize == kStationInfoSize);
static_assert(ControllerReport::kSize == kControllerInfoSize);

enum class Check { kAlways, kList, kExactSize };

struct Row {
  AgentName name;
  Check check;
  size_t size;  // the list record size, or the exact block size
  DeviceClass device_class;
};

// The names the hook handles, in the order their tags are compared: when two names got
// the same number, the first row wins.
constexpr std::array<Row, 13> kRows = {{
    {monitorlink::kAgentExitReady, Check::kAlways, 0, DeviceClass::kSkz},
    {monitorlink::kAllStationInfo, Check::kList, kSkzListRecord, DeviceClass::kSkz},
    {monitorlink::kGrpAllControllersInfo, Check::kList, kGrpListRecord, DeviceClass::kGrp},
    {monitorlink::kBipAllControllersInfo, Check::kList, kBipListRecord, DeviceClass::kBip},
    {monitorlink::kTizAllControllersInfo, Check::kList, kTizListRecord, DeviceClass::kTiz},
    {monitorlink::kStationInfo, Check::kExactSize, kStationInfoSize, DeviceClass::kSkz},
    {monitorlink::kGrpControllerInfo, Check::kExactSize, kControllerInfoSize, DeviceClass::kGrp},
    {monitorlink::kTcpGrpControllerInfo, Check::kExactSize, kControllerInfoSize, DeviceClass::kGrp},
    {monitorlink::kBipControllerInfo, Check::kExactSize, kControllerInfoSize, DeviceClass::kBip},
    {monitorlink::kTizControllerInfo, Check::kExactSize, kControllerInfoSize, DeviceClass::kTiz},
    {monitorlink::kGrpHistoryReceived, Check::kExactSize, kGrpHistoryReceivedSize,
     DeviceClass::kGrp},
    {monitorlink::kAgentExitRequest, Check::kAlways, 0, DeviceClass::kSkz},
    {monitorlink::kAgentShowRequest, Check::kAlways, 0, DeviceClass::kSkz},
}};

uint32_t LittleEndian32(std::span<const uint8_t> block) {
  return static_cast<uint32_t>(block[0]) | static_cast<uint32_t>(block[1]) << 8 |
         static_cast<uint32_t>(block[2]) << 16 | static_cast<uint32_t>(block[3]) << 24;
}

}  // namespace

MonitorHook::Outcome MonitorHook::Handle(const monitorlink::Message& message) {
  if (closing_) return {};
  if (message.code == kHideMessage) {
    events_.HideWindow();
    return {"", true};
  }
  if (message.code != monitorlink::kWmCopyData) return {};
  for (const Row& row : kRows) {
    if (!numbers_.registered(row.name) || numbers_.number(row.name) != message.tag) continue;
    const std::string_view name = numbers_.name(row.name);
    const std::span<const uint8_t> block = message.data;
    switch (row.check) {
      case Check::kAlways:
        break;
      case Check::kExactSize:
        if (block.size() != row.size) return {name, false};
        break;
      case Check::kList: {
        if (block.size() <= 3) return {name, false};  // no whole count
        const uint32_t count = LittleEndian32(block);
        if (count == 0) return {name, true};
        if (count != (block.size() - 4) / row.size) {
          events_.BadDeviceList(row.device_class, count, block.size());
          return {name, false};
        }
        events_.DeviceList(row.device_class, block, count);
        return {name, true};
      }
    }
    switch (row.name) {
      case monitorlink::kAgentExitReady:
        events_.ExitReady();
        break;
      case monitorlink::kAgentExitRequest:
        events_.ExitRequest();
        break;
      case monitorlink::kAgentShowRequest:
        events_.ShowRequest();
        break;
      case monitorlink::kGrpHistoryReceived:
        events_.GrpHistoryReceived(block);
        break;
      default:
        events_.DeviceReport(row.device_class, block,
                             row.name == monitorlink::kTcpGrpControllerInfo);
        break;
    }
    return {name, true};
  }
  return {};
}

}  // namespace tarnwick
