#pragma once
// The two layouts of the map's device markers that the agent sends its servers: the
// marker table (the positions, 100 devices at a time) and the marker list (which
// devices are placed, up to 1000). Both are packed and little-endian; entries not
// filled are zero.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tarnwick {

// One device of the map.
struct MapMarker {
  int32_t dev_type = 0;  // the device class
  int32_t dev_id = 0;
  double longitude = 0;
  double latitude = 0;
};

// Table entry (24 bytes): DevType (32-bit) at 0, DevID (32-bit) at 4, latitude
// (64-bit float) at 8, longitude (64-bit float) at 16.
inline constexpr size_t kMarkerTableEntries = 100;
inline constexpr size_t kMarkerTableEntrySize = 24;
inline constexpr size_t kMarkerTableSize = kMarkerTableEntries * kMarkerTableEntrySize;  // 2400
using MarkerTable = std::array<uint8_t, kMarkerTableSize>;

// List entry (4 bytes): DevType's low byte, a zero byte, DevID's low 16 bits.
inline constexpr size_t kMarkerListEntries = 1000;
inline constexpr size_t kMarkerListEntrySize = 4;
inline constexpr size_t kMarkerListSize = kMarkerListEntries * kMarkerListEntrySize;  // 4000
using MarkerList = std::array<uint8_t, kMarkerListSize>;

// The table of `markers` in order, the rest zero. Throws std::invalid_argument for more
// markers than the table has entries.
MarkerTable BuildMarkerTable(std::span<const MapMarker> markers);

// The list of `markers` in order, the rest zero. Throws std::invalid_argument for more
// markers than the list has entries: the caller chooses which ones go.
MarkerList BuildMarkerList(std::span<const MapMarker> markers);

}  // namespace tarnwick
