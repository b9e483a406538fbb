#include "tarnwick/records/reason.h"

#include <array>

namespace tarnwick {

std::string ReasonName(int32_t reason) {
  static constexpr std::array<const char*, 5> kNames = {
      "REASON_DEVICE_STATE_CHANGED", "REASON_GET_DEVICE_INFO",     "REASON_DELETE_DEVICE",
      "REASON_ADD_DEVICE",           "REASON_SET_DEVICE_SETTINGS",
  };
  if (reason >= 0 && static_cast<size_t>(reason) < kNames.size()) return kNames[reason];
  return "UNKNOWN (" + std::to_string(reason) + ")";
}

}  // namespace tarnwick
