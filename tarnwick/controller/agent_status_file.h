#pragma once
// The agent's status file, tarnwick.status in its folder, refreshed on the main thread:
// by a timer every few seconds and when sending is switched on or off. The file is
// written only when its news changed (agent_status.h), replaced whole.

#include <filesystem>
#include <string>
#include <vector>

#include "common/status_file.h"
#include "tarnwick/store/log_sink.h"
#include "tarnwick/store/unsent_rows.h"
#include "tarnwick/uplink/message_sender.h"

namespace tarnwick {

class AgentStatusFile {
 public:
  // Failures to write go to `log`'s error lines, once until a write succeeds again.
  AgentStatusFile(const std::filesystem::path& home, LogSink& log);

  const std::filesystem::path& path() const { return writer_.path(); }

  // Counts the unsent rows with `counter` (a count that fails is written as unknown,
  // with its reason), asks `sender` which servers it has set aside, and writes the
  // file if that is news. `running` false marks the agent as ended.
  void Refresh(bool sending, const std::vector<std::string>& servers, UnsentRowCounter& counter,
               const MessageSender& sender, bool running = true);

 private:
  common::StatusFileWriter writer_;
  LogSink& log_;
  std::string reported_;
};

}  // namespace tarnwick
