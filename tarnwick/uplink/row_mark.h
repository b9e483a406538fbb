#pragma once
// What acknowledging a message does once its server has accepted it. Every message
// carries its mark from the moment it is built, so the acknowledgement never reads the
// message itself again.

#include <cstdint>
#include <string>
#include <variant>

namespace tarnwick {

// The class code of a message that carries no device row (keep-alives and the other
// control messages): marking it marks nothing.
inline constexpr uint8_t kOtherClassCode = 4;

// The device row a message carried, marked as sent in its class's table. Messages that
// carry no device row have class kOtherClassCode and UNIQUEID -1.
struct DeviceRowMark {
  uint8_t class_code = kOtherClassCode;  // 0 SKZ, 1 BIP, 2 GRP, 3 TIZ, 4 other
  int32_t unique_id = -1;                // UNIQUEID
  std::string name;                      // the device's name, Windows-1251
};

// The GRPHIST row a daily history message carried.
struct HistoryRowMark {
  std::string org;  // the agent that stored the row (up to 80 characters)
  int32_t controller_id = 0;
  int32_t part = 0;       // the channel
  int32_t unique_id = 0;  // the history row number
};

// A message whose acceptance is not posted at all.
struct NoRowMark {};

using RowMark = std::variant<DeviceRowMark, HistoryRowMark, NoRowMark>;

}  // namespace tarnwick
