/*
 * Filters each window message from the monitor before the window sees it, and turns the ones it
 * knows into MonitorEvents calls. Message 1025 hides the window. A data-copy message is matched by
 * its tag against the kRows names the monitor has registered, and the first row that matches is
 * size-checked by its Check kind. Only a block that passes reaches its event, cut to exactly its
 * record or report size. Every message gets an Outcome, with the matched name and whether it was
 * accepted, for the trace. Once SetClosing has been called, nothing is handled at all.
 */
#include "tarnwick/controller/monitor_hook.h"

#include <array>
#include <cstring>

#include "tarnwick/records/controller_records.h"
#include "tarnwick/records/skz_station_record.h"

namespace tarnwick {
namespace {

using monitorlink::AgentName;

// kAlways takes any size, kList expects a 4-byte count followed by whole records, and kExactSize
// needs the block to be exactly `size` bytes.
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
    {monitorlink::kAllStationInfo, Check::kList, SkzStationRecord::kSize, DeviceClass::kSkz},
    {monitorlink::kGrpAllControllersInfo, Check::kList, GrpControllerRecord::kSize,
     DeviceClass::kGrp},
    {monitorlink::kBipAllControllersInfo, Check::kList, BipControllerRecord::kSize,
     DeviceClass::kBip},
    {monitorlink::kTizAllControllersInfo, Check::kList, TizControllerRecord::kSize,
     DeviceClass::kTiz},
    {monitorlink::kStationInfo, Check::kExactSize, StationInfoBlock::kSize, DeviceClass::kSkz},
    {monitorlink::kGrpControllerInfo, Check::kExactSize, ControllerReport::kSize,
     DeviceClass::kGrp},
    {monitorlink::kTcpGrpControllerInfo, Check::kExactSize, ControllerReport::kSize,
     DeviceClass::kGrp},
    {monitorlink::kBipControllerInfo, Check::kExactSize, ControllerReport::kSize,
     DeviceClass::kBip},
    {monitorlink::kTizControllerInfo, Check::kExactSize, ControllerReport::kSize,
     DeviceClass::kTiz},
    {monitorlink::kGrpHistoryReceived, Check::kExactSize, kGrpHistoryReceivedSize,
     DeviceClass::kGrp},
    {monitorlink::kAgentExitRequest, Check::kAlways, 0, DeviceClass::kSkz},
    {monitorlink::kAgentShowRequest, Check::kAlways, 0, DeviceClass::kSkz},
}};

// Reads the first four bytes as a little-endian count; bytes 03 00 00 00 give 3. The caller has
// already made sure the block holds at least four bytes.
uint32_t LittleEndian32(std::span<const uint8_t> block) {
  return static_cast<uint32_t>(block[0]) | static_cast<uint32_t>(block[1]) << 8 |
         static_cast<uint32_t>(block[2]) << 16 | static_cast<uint32_t>(block[3]) << 24;
}

}  // namespace

MonitorHook::Outcome MonitorHook::Handle(const monitorlink::Message& message) {
  // While closing, even the hide message goes unhandled; an empty outcome names nothing.
  if (closing_) return {};
  if (message.code == kHideMessage) {
    events_.HideWindow();
    // The hide message is accepted but matches no name, so its outcome has an empty name.
    return {"", true};
  }
  if (message.code != monitorlink::kWmCopyData) return {};
  for (const Row& row : kRows) {
    // A name the monitor never registered has no number and is skipped, so its tag cannot match.
    if (!numbers_.registered(row.name) || numbers_.number(row.name) != message.tag) continue;
    const std::string_view name = numbers_.name(row.name);
    const std::span<const uint8_t> block = message.data;
    switch (row.check) {
      case Check::kAlways:
        break;
      case Check::kExactSize:
        // A block of the wrong size is refused without any event, but the trace still gets the
        // matched name.
        if (block.size() != row.size) return {name, false};
        break;
      case Check::kList: {
        if (block.size() <= 3) return {name, false};  // no whole count
        const uint32_t count = LittleEndian32(block);
        // A list that declares 0 records is accepted with no DeviceList call, whatever bytes
        // follow the count.
        if (count == 0) return {name, true};
        // The integer division ignores a partial record at the end. With 10-byte records and a
        // 27-byte block, (27-4)/10 = 2: a count of 2 yields the 20 bytes after the count, and a
        // count of 3 gives BadDeviceList(class, 3, 27).
        if (count != (block.size() - 4) / row.size) {
          events_.BadDeviceList(row.device_class, count, block.size());
          return {name, false};
        }
        events_.DeviceList(row.device_class, block.subspan(4, count * row.size));
        return {name, true};
      }
    }
    // The exit, show and history rows are handled by name first. Every other row is an exact-size
    // device report, so first<N> cannot run past the block.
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
        if (row.device_class == DeviceClass::kSkz) {
          events_.StationInfo(block.first<StationInfoBlock::kSize>());
        } else {
          events_.ControllerInfo(row.device_class, block.first<ControllerReport::kSize>());
        }
        break;
    }
    return {name, true};
  }
  // A data-copy message whose tag matches no row comes back with no name and not accepted.
  return {};
}

}  // namespace tarnwick
