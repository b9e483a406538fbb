#pragma once
// The resynchronisation of the classic protocol: after an attempt failed mid-transfer,
// the station's loader may be anywhere inside a frame. Filler bytes (0x05) are sent in
// ever smaller series until the station answers each byte, then whole frames until it
// sends something other than a frame request (its suffix request, which the next byte
// from the driver, a wrong sum, turns into a new start).
//
//   Synchronize:
//     TransmitSmallSerieses  up to 19 x 16 bytes, 2 s for an answer after each
//     TransmitLargeSeries    239 bytes, then 5 s of reading whatever comes
//     TransmitSingleBytes    up to 270 single bytes, 2 s for an answer after each
//     FlowIsAbsent           2 s that must pass in silence, else all over again
//   WaitLastRequest          up to 270 frames of 256 bytes, each answered within 3 s
//
// Five rounds at most, counted by one counter that both loops share; then FatalLoadError
// "iterant frame desynchronization". Any announcement heard while synchronising is
// NewLoaderAnnounced.

#include <cstdint>

#include "dialvane/loader/loading_line.h"
#include "dialvane/loader/program_image.h"

namespace dialvane {

void Resynchronize(LoadingLine& line, const ProgramImage& image);

// The parts, for a closer look in tests. `counter` is the shared count of rounds.
std::uint8_t Synchronize(LoadingLine& line, const ProgramImage& image, std::uint32_t& counter);
std::uint8_t WaitLastRequest(LoadingLine& line, const ProgramImage& image);

}  // namespace dialvane
