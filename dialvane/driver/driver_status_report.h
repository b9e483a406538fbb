#pragma once
// `dialvane --status`: the driver's status file read back for a person.
//
//   dialvane: running (pid 4242), status of 2026-05-01 12:03:04
//        port: COM3 (/dev/ttyUSB0)
//       modem: in a call
//         job: Call to +79990000001 (Pump 3), since 2026-05-01 12:03:01
//        last: Get messages ended < no messages > at 2026-05-01 12:02:58
//     earlier: Init Modem ended < OK > at 2026-05-01 12:00:10

#include <filesystem>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/status_file.h"

namespace dialvane {

// The lines after the first. Throws nlohmann::json::exception for facts that are not
// the driver's.
std::vector<common::StatusLine> DescribeDriverStatus(const nlohmann::json& status);

// Prints the status in `file` (standard output, or the reason on standard error) and
// answers the exit code of --status.
int PrintDriverStatus(const std::filesystem::path& file);

}  // namespace dialvane
