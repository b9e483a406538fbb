// The byte layouts of the map's marker table and marker list.

#include "tarnwick/records/map_markers.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "common/packed_record.h"

namespace {

using tarnwick::MapMarker;

// Two markers fill entries 0 and 1; entry i starts at byte 24 * i, and each field is read back
// through PackedReader with the type the layout gives it.
TEST(MarkerTable, EntriesOf24BytesInOrderTheRestZero) {
  const std::vector<MapMarker> markers = {
      {.dev_type = 2, .dev_id = 1001, .longitude = 37.25, .latitude = 55.5},
      {.dev_type = -1, .dev_id = 0x12345678, .longitude = -0.1, .latitude = 1e-300},
  };
  const tarnwick::MarkerTable table = tarnwick::BuildMarkerTable(markers);
  const common::PackedReader reader(table);
  for (size_t i = 0; i < markers.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(reader.GetI32(24 * i), markers[i].dev_type);
    EXPECT_EQ(reader.GetI32(24 * i + 4), markers[i].dev_id);
    // Latitude sits at offset 8 and longitude at 16, the reverse of MapMarker's field order, which
    // is the point this check pins down.
    EXPECT_EQ(reader.GetDouble(24 * i + 8), markers[i].latitude) << "latitude first";
    EXPECT_EQ(reader.GetDouble(24 * i + 16), markers[i].longitude);
  }
  // 48 is two entries of 24 bytes; every byte after them, up to the table's full size, must be
  // zero.
  for (size_t at = 48; at < table.size(); ++at)
    ASSERT_EQ(table[at], 0) << at;
}

TEST(MarkerList, TheLowByteOfTheTypeAZeroAndTheLowHalfOfTheId) {
  struct Case {
    int32_t dev_type;
    int32_t dev_id;
    std::vector<uint8_t> entry;
  };
  // Worked entries: 1001 is 0x03E9, stored low byte first as E9 03; 0x1FF keeps only its low byte
  // FF; -1 gives FF and -2 gives FE FF, so the sign goes with the dropped high bytes.
  const Case cases[] = {
      {2, 1001, {0x02, 0x00, 0xE9, 0x03}},
      {0x1FF, 70000, {0xFF, 0x00, 0x70, 0x11}},  // 70000 = 0x11170
      {-1, -2, {0xFF, 0x00, 0xFE, 0xFF}},
  };
  std::vector<MapMarker> markers;
  for (const Case& c : cases)
    markers.push_back({.dev_type = c.dev_type, .dev_id = c.dev_id, .longitude = 9, .latitude = 9});
  const tarnwick::MarkerList list = tarnwick::BuildMarkerList(markers);
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(std::vector<uint8_t>(list.begin() + 4 * i, list.begin() + 4 * i + 4), cases[i].entry)
        << i;
  }
  for (size_t at = 4 * std::size(cases); at < list.size(); ++at)
    ASSERT_EQ(list[at], 0) << at;
}

TEST(MarkerLayouts, FullIsFineOneMoreIsRefused) {
  // The table takes 100 markers and the list 1000; one marker past either limit throws
  // std::invalid_argument.
  EXPECT_NO_THROW(tarnwick::BuildMarkerTable(std::vector<MapMarker>(100)));
  EXPECT_THROW(tarnwick::BuildMarkerTable(std::vector<MapMarker>(101)), std::invalid_argument);
  EXPECT_NO_THROW(tarnwick::BuildMarkerList(std::vector<MapMarker>(1000)));
  EXPECT_THROW(tarnwick::BuildMarkerList(std::vector<MapMarker>(1001)), std::invalid_argument);
}

}  // namespace
