#pragma once
// The classic loading protocol: the whole program range is sent in 256-byte blocks
// from the top of the address space downwards, each block only when the station's
// loader asks for it with "U", and the transfer is sealed by the program sum.
//
//   station  "U" (prefix request)        driver  the block count, one byte
//   station  "U" (frame request)         driver  256 bytes      } once per block
//   station  the program sum (suffix)    driver  the program sum
//
// Failures are thrown as in loading_errors.h; any announcement of a newer loader heard
// on the way is NewLoaderAnnounced.

#include <cstdint>

#include "dialvane/loader/loading_line.h"
#include "dialvane/loader/program_image.h"

namespace dialvane {

inline constexpr std::uint32_t kClassicBlockSize = 256;
// What the station sends to ask for the count and for each block.
inline constexpr std::uint8_t kClassicRequest = 'U';

// The count byte of a program from `first_address`: its length in blocks (18 to 238).
std::uint8_t ClassicBlockCount(std::uint32_t first_address);
// The first address of block `i` (from 1): block 1 is 0xFF00-0xFFFF, the last block
// begins at the program's first address.
std::uint32_t ClassicBlockAddress(std::uint32_t i);

// One attempt of the whole exchange; returns when the sum has left the computer.
void BeginAttemptToLoad(LoadingLine& line, const ProgramImage& image);

// The waits of an attempt, each under its own time limit on PortTimer.
void WaitPrefixRequest(LoadingLine& line, std::uint32_t limit_ms);
void WaitFrameRequest(LoadingLine& line, std::uint32_t limit_ms);
void WaitSuffixRequest(LoadingLine& line, std::uint32_t limit_ms, std::uint8_t program_sum);

// After an unexpected character: reads until the line has been silent for 2 s, for at
// most 10 s ("stable input noise detected"), listening for an announcement.
void WaitNewLoaderReply(LoadingLine& line);

}  // namespace dialvane
