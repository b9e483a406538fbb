#pragma once
// The uplink messages that carry device records, kinds 1 to 8: the records of a list
// (kinds 1 to 4, sent by the resend of list rows) and the single-device reports with
// their reason in front (kinds 5 to 8). Their name field is always "GPRS". Each carries
// the mark of the device row its record names: the record's class, its UNIQUEID and its
// name.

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

// A list message: the bare record of the class (670 bytes for SKZ, the controller
// record's size otherwise), encoded for `server`. Throws std::invalid_argument when the
// record's size is not the class's.
OutgoingMessage ListMessage(const std::string& server, DeviceClass device_class,
                            std::span<const uint8_t> record);

// A single-device report message: `reason`, then the 686-byte SKZ block or the 2064-byte
// controller report. Throws std::invalid_argument when the report's size is not the
// class's.
OutgoingMessage ReportMessage(const std::string& server, DeviceClass device_class, int32_t reason,
                              std::span<const uint8_t> report);

// A message with the agent's name and no body (keep-alive, reply, closing), encoded for
// `server`; it carries no device row.
OutgoingMessage ControlMessage(const std::string& server, uint8_t kind,
                               std::string_view agent_name);

}  // namespace tarnwick
