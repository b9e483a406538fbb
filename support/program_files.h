#pragma once
// Program files for tests, tools and benchmarks: a station program image with one of
// the built-in station loaders on top, and its Intel HEX text.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "dialvane/loader/station_loaders.h"

namespace testing_support {

// 64 KiB of 0xFF with program bytes from `first` up to 0xEFFF (a pattern that differs
// with `seed`) and station loader `loader` at 0xF000-0xFFFF.
inline std::vector<std::uint8_t> ProgramImageBytes(std::uint32_t first, std::size_t loader,
                                                   unsigned seed = 1) {
  std::vector<std::uint8_t> image(0x10000, 0xFF);
  std::uint32_t state = 0x9E3779B9u * (seed + 1);
  for (std::uint32_t address = first; address < dialvane::kStationLoaderAddress; ++address) {
    state = state * 1664525u + 1013904223u;
    image[address] = static_cast<std::uint8_t>(state >> 24);
  }
  const auto top = dialvane::StationLoaderImage(loader);
  std::copy(top.begin(), top.end(), image.begin() + dialvane::kStationLoaderAddress);
  return image;
}

// One data record (type 0) of Intel HEX: ":", count, address, type, data, checksum,
// upper-case digits, no line end.
inline std::string IntelHexRecord(std::uint16_t address, std::uint8_t type,
                                  std::span<const std::uint8_t> data) {
  char field[16];
  std::string record = ":";
  unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF) + type;
  std::snprintf(field, sizeof field, "%02X%04X%02X", static_cast<unsigned>(data.size()), address,
                type);
  record += field;
  for (const std::uint8_t byte : data) {
    std::snprintf(field, sizeof field, "%02X", byte);
    record += field;
    sum += byte;
  }
  std::snprintf(field, sizeof field, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
  return record + field;
}

// The Intel HEX text of `image` from `first` through `last` (inclusive): records of
// `per_record` bytes, CR LF line ends, and the termination record ":00000001FF".
inline std::string IntelHexText(std::span<const std::uint8_t> image, std::uint32_t first,
                                std::uint32_t last = 0xFFFF, std::size_t per_record = 16) {
  std::string text;
  for (std::uint32_t address = first; address <= last; address += per_record) {
    const std::size_t count = std::min<std::size_t>(per_record, last - address + 1);
    text += IntelHexRecord(static_cast<std::uint16_t>(address), 0, image.subspan(address, count));
    text += "\r\n";
  }
  return text + ":00000001FF\r\n";
}

}  // namespace testing_support
