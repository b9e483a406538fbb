#pragma once
// The job of "Load to": replaces a field station's firmware with a program file. It
// reads and checks the file, dials the station, and drives the station's resident
// loader with the classic protocol, attempt after attempt up to the command's limit
// with a resynchronisation between them where one is needed, switching to the
// new-type protocol when the station announces a newer loader. The job reports
// nothing to the monitor: its course and outcome are in the job log, its progress on
// the high-level console.

#include <cstdint>
#include <filesystem>

#include "dialvane/core/command_language.h"
#include "dialvane/core/job_context.h"
#include "dialvane/loader/program_image.h"
#include "dialvane/modem/modem_state.h"

namespace dialvane {

// `image` is the process's program image, rebuilt from the command's file.
// A relative file name is taken from `folder` when one is given (the folder the driver
// was started in), otherwise from the process's current folder.
void LoadTo(JobContext& job, ModemState& modem, ProgramImage& image, const LoadToJob& command,
            const std::filesystem::path& folder = {});

// The part of the job after a good reading: prepares the modem, dials `number` and,
// once connected, loads `image` with at most `attempt_limit` attempts; the call is
// hung up whenever it was dialled.
void LoadProgram(JobContext& job, ModemState& modem, const ProgramImage& image,
                 std::uint64_t number, std::uint32_t attempt_limit);

// The loading over a standing call, from "#US~" to the last log line of its outcome.
void LoadOverCall(JobContext& job, const ProgramImage& image, std::uint32_t attempt_limit);

}  // namespace dialvane
