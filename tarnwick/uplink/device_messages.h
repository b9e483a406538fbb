#pragma once
// The uplink messages that carry device records, kinds 1 to 8: the records of a list
// (kinds 1 to 4, sent by the resend of list rows) and the single-device reports with
// their reason in front (kinds 5 to 8). Their name field is always "GPRS".

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "tarnwick/records/device_class.h"
#include "tarnwick/uplink/message_sender.h"

namespace tarnwick {

inline constexpr std::string_view kDeviceMessageName = "GPRS";

// Kinds 1 SKZ, 2 GRP, 3 BIP, 4 TIZ.
int32_t ListMessageKind(DeviceClass device_class);
// Kinds 5 SKZ, 6 GRP, 7 BIP, 8 TIZ.
int32_t ReportMessageKind(DeviceClass device_class);

// A message of `kind` whose body is `body`, encoded for `server`. Throws
// std::invalid_argument when the body's size does not fit the kind.
OutgoingMessage DeviceMessage(const std::string& server, int32_t kind,
                              std::span<const uint8_t> body);

// A single-device report message: `reason`, then the 686-byte SKZ block or the 2064-byte
// controller report.
OutgoingMessage ReportMessage(const std::string& server, DeviceClass device_class, int32_t reason,
                              std::span<const uint8_t> report);

}  // namespace tarnwick
