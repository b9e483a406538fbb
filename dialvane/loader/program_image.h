#pragma once
// The program image a "Load to" job sends: a station's whole 64 KiB program space as
// the program file fills it, with what the reader derives from it. One per process,
// rebuilt from scratch by every load.

#include <array>
#include <cstddef>
#include <cstdint>

namespace dialvane {

inline constexpr std::uint32_t kProgramSpaceSize = 0x10000;
// A program starts on a multiple of this, from 0x1200 up to 0xEE00 (just below the
// station loader at 0xF000 with at least one 512-byte block of program).
inline constexpr std::uint32_t kProgramAlignment = 0x200;
inline constexpr std::uint32_t kLowestProgramAddress = 0x1200;
inline constexpr std::size_t kFillerBlockSize = 256;
inline constexpr std::uint8_t kFillerByte = 0x05;

struct ProgramImage {
  // 0xFF (erased flash) wherever the file put nothing.
  std::array<std::uint8_t, kProgramSpaceSize> bytes{};
  // Set for each address a record of the file filled.
  std::array<bool, kProgramSpaceSize> filled{};
  // After a good read: the lowest address filled, rounded down to kProgramAlignment.
  std::uint32_t first_address = 0xFFFF;
  // After a good read: 0xFFFF. A record running past the address space raises it
  // above that (its bytes beyond are not stored).
  std::uint32_t last_address = 0;
  // The built-in station loader (0 to 6) the image's bytes 0xF000-0xFFFF equal.
  std::size_t loader_index = 0;
  // The sum modulo 256 of the bytes from first_address through 0xFFFF.
  std::uint8_t program_sum = 0;
  // kFillerByte each: what both loading protocols send to find the station's pace.
  std::array<std::uint8_t, kFillerBlockSize> filler{};

  // The bytes a load sends: first_address through 0xFFFF.
  std::uint32_t length() const { return kProgramSpaceSize - first_address; }
};

}  // namespace dialvane
