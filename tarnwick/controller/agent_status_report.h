#pragma once
// `tarnwick --status`: the agent's status file read back for a person.
//
//   tarnwick: running (pid 4242), status of 2026-05-01 12:03:04
//                sending: on
//       server 10.0.0.1: 12 unsent, oldest 4 min, not answering
//       server 10.0.0.2: nothing unsent
//
// The age of the oldest unsent row is counted up to the time of reading.

#include <chrono>
#include <filesystem>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/status_file.h"

namespace tarnwick {

// The lines after the first, with the ages counted up to `now`. Throws
// nlohmann::json::exception for facts that are not the agent's.
std::vector<common::StatusLine> DescribeAgentStatusAt(const nlohmann::json& status,
                                                      std::chrono::system_clock::time_point now);
std::vector<common::StatusLine> DescribeAgentStatus(const nlohmann::json& status);

// "45 s", "4 min", "2 h 5 min", "3 d 4 h".
std::string AgeText(std::int64_t seconds);

// Prints the status in `file` (standard output, or the reason on standard error) and
// answers the exit code of --status.
int PrintAgentStatus(const std::filesystem::path& file);

}  // namespace tarnwick
