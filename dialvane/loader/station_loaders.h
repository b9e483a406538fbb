#pragma once
// The seven station loaders built into the driver. A station's top 4 KiB
// (0xF000-0xFFFF) hold one of them; a program file must carry the same one. The driver
// never runs them: it compares a program's top 4 KiB with them whole, and recognises
// a running loader by the announcement it sends on the line.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace dialvane {

inline constexpr std::size_t kStationLoaderCount = 7;
inline constexpr std::size_t kStationLoaderSize = 4096;
inline constexpr std::uint32_t kStationLoaderAddress = 0xF000;
// The longest announcement: Ctrl-C and "Loader, vN.N.".
inline constexpr std::size_t kLongestAnnouncement = 14;

// The image of loader `index` (0 to 6); another index is fatal.
std::span<const std::uint8_t, kStationLoaderSize> StationLoaderImage(std::size_t index);

// What loader `index` sends when it starts: a Ctrl-C byte, then "Loader, v1.1." to
// "Loader, v7.7." by index.
std::string_view LoaderAnnouncement(std::size_t index);

// The loader whose image equals `top` (a program's bytes 0xF000-0xFFFF), the first
// in index order; none when no image does.
std::optional<std::size_t> IdentifyStationLoader(std::span<const std::uint8_t> top);

// The loader whose announcement `received` ends with; none when it ends with none.
std::optional<std::size_t> AnnouncedLoader(std::string_view received);

}  // namespace dialvane
