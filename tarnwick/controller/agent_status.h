#pragma once
// What the agent's status file tells: whether it sends, and for each server the rows
// that still wait for it, since when, and whether it answers. Made on the main thread
// from the queue database's count, the sender's servers set aside and the start
// button.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tarnwick/records/device_time.h"
#include "tarnwick/store/unsent_rows.h"

namespace tarnwick {

inline constexpr const char* kAgentStatusFileName = "tarnwick.status";

struct AgentStatus {
  // The facts of the file, in their order:
  //
  //   "sending": true,
  //   "servers": [{"address": "10.0.0.1", "configured": true, "unsent": 12,
  //                "oldest_unsent": "2026-05-01T11:59:04+03:00",
  //                "oldest_unsent_age_s": 240, "answering": false}, ...]
  //
  // The configured servers come in their order, then every other address that still
  // has unsent rows of this agent ("configured": false). "oldest_unsent" and its age
  // (as of the time the file was written) only where rows wait. When the count failed,
  // "unsent" is null for every server and "unsent_error" says why.
  nlohmann::ordered_json facts;
  // What decides whether the file is written again: the facts without the ages, which
  // grow by themselves.
  nlohmann::ordered_json news;
};

struct AgentStatusInput {
  bool sending = false;
  std::vector<std::string> servers;                 // as configured (Windows-1251)
  std::optional<std::vector<UnsentRows>> unsent;    // nothing when the count failed
  std::string count_error;                          // why it failed
  std::vector<std::string> not_answering;           // the sender's servers set aside
  DateTime now = 0;                                 // local time, as the database keeps it
  std::chrono::system_clock::time_point clock_now;  // the same moment
};

// Addresses are matched without the blanks around them, as the resend matches them.
AgentStatus MakeAgentStatus(const AgentStatusInput& input);

}  // namespace tarnwick
