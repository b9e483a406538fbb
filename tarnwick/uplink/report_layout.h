#pragma once
// Where the agent's device messages (kinds 1 to 8) keep the row number and the device
// name, as offsets from the start of the uncompressed message, header included. Kinds 1
// to 4 carry the bare device record after the 33-byte name field; kinds 5 to 8 put the
// 4-byte reason and the 16-byte device info header in front of it. opc-sim shows these
// fields of the messages it receives.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace tarnwick {

struct DeviceReportLayout {
  int32_t kind;
  uint8_t class_code;  // 0 SKZ, 1 BIP, 2 GRP, 3 TIZ
  size_t record_at;    // the device record's first byte
  size_t unique_id_at;
  size_t name_at;        // a length byte, then the characters
  size_t name_capacity;  // characters the name field holds
};

inline constexpr size_t kRecordAfterName = 8 + 33;                       // 41
inline constexpr size_t kReasonAt = kRecordAfterName;                    // kinds 5 to 8
inline constexpr size_t kRecordAfterReport = kRecordAfterName + 4 + 16;  // 61

inline constexpr std::array<DeviceReportLayout, 8> kDeviceReportLayouts = {{
    {1, 0, kRecordAfterName, 620, 65, 80},
    {2, 2, kRecordAfterName, 170, 61, 63},
    {3, 1, kRecordAfterName, 174, 65, 63},
    {4, 3, kRecordAfterName, 174, 65, 63},
    {5, 0, kRecordAfterReport, 640, 85, 80},
    {6, 2, kRecordAfterReport, 190, 81, 63},
    {7, 1, kRecordAfterReport, 194, 85, 63},
    {8, 3, kRecordAfterReport, 194, 85, 63},
}};

inline std::optional<DeviceReportLayout> DeviceReportLayoutOf(int32_t kind) {
  for (const DeviceReportLayout& layout : kDeviceReportLayouts) {
    if (layout.kind == kind) return layout;
  }
  return std::nullopt;
}

// "SKZ", "BIP", "GRP", "TIZ" for codes 0 to 3.
inline const char* ClassCodeName(uint8_t class_code) {
  static constexpr std::array<const char*, 4> kNames = {"SKZ", "BIP", "GRP", "TIZ"};
  return class_code < kNames.size() ? kNames[class_code] : "";
}

}  // namespace tarnwick
