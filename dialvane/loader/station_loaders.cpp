/*
 * Serves the seven built-in station loaders by index: each image is a 4096-byte slice of one
 * contiguous byte array, and each start announcement comes from a table in the same index order. A
 * program's top 4 KiB is matched against the images byte for byte, while received line text is
 * matched against the announcements by its tail. An out-of-range index ends the driver through
 * common::Fatal.
 */
#include "dialvane/loader/station_loaders.h"

#include <algorithm>

#include "common/fatal.h"

namespace dialvane {

// The images, one after the other in index order: made by the build from images/*.bin.
extern const std::uint8_t kStationLoaderBytes[kStationLoaderCount * kStationLoaderSize];

namespace {

// Entry i must be the announcement of the loader whose image StationLoaderImage(i) returns.
constexpr std::string_view kAnnouncements[kStationLoaderCount] = {
    "\x03Loader, v1.1.", "\x03Loader, v2.2.", "\x03Loader, v3.3.", "\x03Loader, v4.4.",
    "\x03Loader, v5.5.", "\x03Loader, v6.6.", "\x03Loader, v7.7.",
};

}  // namespace

std::span<const std::uint8_t, kStationLoaderSize> StationLoaderImage(std::size_t index) {
  if (index >= kStationLoaderCount) common::Fatal("StationLoaderImage() failure");
  // Image i starts at byte i * 4096 of the array; index 2, for example, covers bytes 8192 to
  // 12287.
  return std::span<const std::uint8_t, kStationLoaderSize>(
      kStationLoaderBytes + index * kStationLoaderSize, kStationLoaderSize);
}

std::string_view LoaderAnnouncement(std::size_t index) {
  if (index >= kStationLoaderCount) common::Fatal("LoaderAnnouncement() failure");
  return kAnnouncements[index];
}

std::optional<std::size_t> IdentifyStationLoader(std::span<const std::uint8_t> top) {
  // std::equal reads as many bytes from top as an image holds, so a span of any other size is
  // refused before the comparison.
  if (top.size() != kStationLoaderSize) return std::nullopt;
  for (std::size_t index = 0; index < kStationLoaderCount; ++index) {
    const auto image = StationLoaderImage(index);
    if (std::equal(image.begin(), image.end(), top.begin())) return index;
  }
  return std::nullopt;
}

std::optional<std::size_t> AnnouncedLoader(std::string_view received) {
  for (std::size_t index = 0; index < kStationLoaderCount; ++index) {
    // Only the tail of received counts, so anything before the announcement does not hinder a
    // match.
    if (received.ends_with(kAnnouncements[index])) return index;
  }
  return std::nullopt;
}

}  // namespace dialvane
