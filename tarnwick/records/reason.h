#pragma once
// Why the monitor sent a device report: the reason field of the report header, also
// stored as column REASON and repeated in the report messages.

#include <cstdint>
#include <string>

namespace tarnwick {

inline constexpr int32_t kReasonDeviceStateChanged = 0;
inline constexpr int32_t kReasonGetDeviceInfo = 1;
inline constexpr int32_t kReasonDeleteDevice = 2;
inline constexpr int32_t kReasonAddDevice = 3;
inline constexpr int32_t kReasonSetDeviceSettings = 4;

// The name the logs give a reason: "REASON_DEVICE_STATE_CHANGED" and so on for the known
// codes, "UNKNOWN (<code>)" for any other.
std::string ReasonName(int32_t reason);

}  // namespace tarnwick
