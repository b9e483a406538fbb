#pragma once
// The map's markers for a server that announced itself: the devices' positions in
// tables of 100 (kind 50), then the list of the devices placed (kind 51). The full
// resend sends them to the server it answers, after the unsent rows.

#include <filesystem>
#include <span>
#include <string>

#include "tarnwick/relay/map_objects.h"
#include "tarnwick/store/log_sink.h"
#include "tarnwick/uplink/message_sender.h"

namespace tarnwick {

struct MapMarkerSending {
  std::filesystem::path objects_file;  // MapObjectsPath() of the agent's folder
  std::string agent_name;              // the messages' name field
  MessageSender& sender;
  LogSink& log;
};

// Reads the objects file and sends both to `address`: the tables, then the list. An
// agent without a map (no objects file) sends neither and logs nothing; a file that is
// there but cannot be read is logged, and nothing is sent.
void SendMapMarkers(const std::string& address, const MapMarkerSending& sending);

// The positions of `devices` in file order, 100 to a table; a table is sent each time
// one fills, and a last one after the last device (also when it is empty, or the one
// before was just sent full).
void SendMarkers(const std::string& address, std::span<const MapDevice> devices,
                 const MapMarkerSending& sending);

// One list of the first 1000 of `devices`; the list has no room for more, and those
// left out are logged.
void SendMarkerList(const std::string& address, std::span<const MapDevice> devices,
                    const MapMarkerSending& sending);

}  // namespace tarnwick
