#pragma once
// The new-type loading protocol, for stations whose resident loader announced itself
// (Ctrl-C and "Loader, vN.N."): the program below the loader (0xF000) is sent in
// 512-byte segments, each as one segment command (segment_command.h) acknowledged by a
// report, and the station is then told to start the new program. The loader itself
// is never sent, so the program file must carry the very loader the station runs.
// Every failure is FatalLoadError; there is no attempt loop around this protocol.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dialvane/loader/loading_line.h"
#include "dialvane/loader/program_image.h"

namespace dialvane {

inline constexpr std::string_view kStartNewProgram = "Start new program for station\r";
inline constexpr std::string_view kProgramStarted = "\x03Program was started.";

// The whole protocol for a station that announced loader `detected_loader`; returns
// when the station confirmed the start of the new program.
void PerformNewTypeLoading(LoadingLine& line, const ProgramImage& image,
                           std::size_t detected_loader);

// Sends segment `k` until the station acknowledges it: up to 5 times, with a
// synchronisation after each failed try.
void PerformNewTypeLoadingOfBlock(LoadingLine& line, const ProgramImage& image, std::uint32_t k);

// Reads the rest of a report on segment `k` (after "\x03Segment 0x") under the running
// PortTimer. True when it acknowledges the segment with `sum`; false after 49
// characters without a match or when the timer fires. A flash failure report is
// FatalLoadError "flash segment 0x.. is invalid".
bool CompleteReportReceiving(LoadingLine& line, std::uint32_t k, std::uint16_t sum);

// Makes the station's loader announce itself again: up to 3 times a filler byte and
// 3 s for an announcement. The file's loader: done; another one: "Specified file is
// intended for another device"; none: "no synchronization reply".
void PerformNewTypeSynchronization(LoadingLine& line, const ProgramImage& image);

}  // namespace dialvane
