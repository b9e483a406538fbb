#include "tarnwick/records/map_markers.h"

#include <stdexcept>
#include <string>

#include "common/packed_record.h"

namespace tarnwick {
namespace {

void CheckCount(size_t count, size_t capacity, const char* what) {
  if (count > capacity) {
    throw std::invalid_argument(std::string("the ") + what + " holds " + std::to_string(capacity) +
                                " devices, not " + std::to_string(count));
  }
}

}  // namespace

MarkerTable BuildMarkerTable(std::span<const MapMarker> markers) {
  CheckCount(markers.size(), kMarkerTableEntries, "marker table");
  MarkerTable table{};
  common::PackedWriter writer(table);
  for (size_t i = 0; i < markers.size(); ++i) {
    const size_t at = i * kMarkerTableEntrySize;
    writer.SetI32(at, markers[i].dev_type);
    writer.SetI32(at + 4, markers[i].dev_id);
    writer.SetDouble(at + 8, markers[i].latitude);
    writer.SetDouble(at + 16, markers[i].longitude);
  }
  return table;
}

MarkerList BuildMarkerList(std::span<const MapMarker> markers) {
  CheckCount(markers.size(), kMarkerListEntries, "marker list");
  MarkerList list{};
  common::PackedWriter writer(list);
  for (size_t i = 0; i < markers.size(); ++i) {
    const size_t at = i * kMarkerListEntrySize;
    writer.SetU8(at, static_cast<uint8_t>(markers[i].dev_type));
    writer.SetU8(at + 1, 0);
    writer.SetU16(at + 2, static_cast<uint16_t>(markers[i].dev_id));
  }
  return list;
}

}  // namespace tarnwick
