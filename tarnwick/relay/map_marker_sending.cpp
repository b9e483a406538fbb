#include "tarnwick/relay/map_marker_sending.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <vector>

#include "common/cp1251.h"
#include "common/ini_file.h"
#include "tarnwick/uplink/marker_messages.h"

namespace tarnwick {
namespace {

std::string Cp1251(std::string_view utf8) {
  return common::Utf8ToCp1251(utf8);
}

std::vector<MapMarker> MarkersOf(std::span<const MapDevice> devices) {
  std::vector<MapMarker> markers;
  markers.reserve(devices.size());
  for (const MapDevice& device : devices)
    markers.push_back(device.marker);
  return markers;
}

}  // namespace

void SendMapMarkers(const std::string& address, const MapMarkerSending& sending) {
  std::error_code error;
  if (!std::filesystem::exists(sending.objects_file, error)) return;
  std::vector<MapDevice> devices;
  try {
    devices = ReadMapDevices(common::IniFile::Load(sending.objects_file));
  } catch (const std::exception& e) {
    // The rest of the full resend goes on; the next announcement tries again.
    sending.log.LogError(e.what());
    return;
  }
  SendMarkers(address, devices, sending);
  SendMarkerList(address, devices, sending);
}

void SendMarkers(const std::string& address, std::span<const MapDevice> devices,
                 const MapMarkerSending& sending) {
  sending.log.LogError(Cp1251("чтение карты"));
  auto send_table = [&](std::span<const MapDevice> batch) {
    const std::vector<MapMarker> markers = MarkersOf(batch);
    const MarkerTable table = BuildMarkerTable(markers);
    sending.log.Log(Cp1251("посылка маркеров карты"));
    sending.sender.Enqueue(MarkerTableMessage(address, sending.agent_name, table));
  };
  size_t first = 0;  // the first device of the table being filled
  for (size_t i = 0; i < devices.size(); ++i) {
    const MapDevice& device = devices[i];
    const char separator = device.decimal_separator;
    sending.log.Log(Cp1251("координаты DevID=") + std::to_string(device.marker.dev_id) +
                    " DevType=" + std::to_string(device.marker.dev_type) +
                    " Lon=" + FormatMapNumber(device.marker.longitude, separator) +
                    " Lat=" + FormatMapNumber(device.marker.latitude, separator));
    if (i + 1 - first == kMarkerTableEntries) {
      send_table(devices.subspan(first, kMarkerTableEntries));
      first = i + 1;
    }
  }
  send_table(devices.subspan(first));
}

void SendMarkerList(const std::string& address, std::span<const MapDevice> devices,
                    const MapMarkerSending& sending) {
  sending.log.LogError(Cp1251("обновл. маркеров"));
  const size_t placed = std::min(devices.size(), kMarkerListEntries);
  if (devices.size() > placed) {
    sending.log.LogError("the marker list has room for " + std::to_string(kMarkerListEntries) +
                         " devices: " + std::to_string(devices.size()) +
                         " are in the map, the last " + std::to_string(devices.size() - placed) +
                         " are left out");
  }
  const MarkerList list = BuildMarkerList(MarkersOf(devices.first(placed)));
  sending.sender.Enqueue(MarkerListMessage(address, sending.agent_name, list));
  sending.log.Log(Cp1251("посылка списка маркеров карты"));
}

}  // namespace tarnwick
