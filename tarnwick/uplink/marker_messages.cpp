#include "tarnwick/uplink/marker_messages.h"

#include "tarnwick/uplink/message_codec.h"

namespace tarnwick {

// Neither carries a device row: their acknowledgement marks nothing, as a keep-alive's.

OutgoingMessage MarkerTableMessage(const std::string& server, std::string_view agent_name,
                                   const MarkerTable& table) {
  return {server, kMarkerTableKind,
          EncodeMessage(BuildMessage(kMarkerTableKind, agent_name, table)), DeviceRowMark{}};
}

OutgoingMessage MarkerListMessage(const std::string& server, std::string_view agent_name,
                                  const MarkerList& list) {
  return {server, kMarkerListKind, EncodeMessage(BuildMessage(kMarkerListKind, agent_name, list)),
          DeviceRowMark{}};
}

}  // namespace tarnwick
