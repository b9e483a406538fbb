#pragma once
// The messages that carry the map's markers to a server: the marker table (kind 50)
// and the marker list (kind 51, whose name field is one byte shorter). Both carry the
// agent's name and no device row.

#include <cstdint>
#include <string>
#include <string_view>

#include "tarnwick/records/map_markers.h"
#include "tarnwick/uplink/message_sender.h"

namespace tarnwick {

inline constexpr uint8_t kMarkerTableKind = 50;
inline constexpr uint8_t kMarkerListKind = 51;

OutgoingMessage MarkerTableMessage(const std::string& server, std::string_view agent_name,
                                   const MarkerTable& table);
OutgoingMessage MarkerListMessage(const std::string& server, std::string_view agent_name,
                                  const MarkerList& list);

}  // namespace tarnwick
