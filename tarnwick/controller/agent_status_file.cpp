/*
 * Gathers the status inputs on each Refresh, builds AgentStatus and hands facts and news to a
 * StatusFileWriter. Write failures are logged at most once per distinct message.
 */
#include "tarnwick/controller/agent_status_file.h"

#include <chrono>
#include <exception>

#include "tarnwick/controller/agent_status.h"
#include "tarnwick/store/database_time.h"

namespace tarnwick {

AgentStatusFile::AgentStatusFile(const std::filesystem::path& home, LogSink& log)
    : writer_(home / kAgentStatusFileName, "tarnwick"), log_(log) {}

void AgentStatusFile::Refresh(bool sending, const std::vector<std::string>& servers,
                              UnsentRowCounter& counter, const MessageSender& sender,
                              bool running) {
  AgentStatusInput input;
  input.sending = sending;
  input.servers = servers;
  // When the count throws, `unsent` stays empty and the message goes to count_error, which
  // MakeAgentStatus writes as null counts plus unsent_error.
  try {
    input.unsent = counter.UnsentByServer();
  } catch (const std::exception& e) {
    input.count_error = e.what();
  }
  input.not_answering = sender.NotAnsweringServers();
  input.now = FromDatabaseTime(DatabaseTimeNow());
  input.clock_now = std::chrono::system_clock::now();
  const AgentStatus status = MakeAgentStatus(input);
  try {
    writer_.Write(status.facts, running, &status.news);
    // Clearing the remembered message after a success means the next failure is logged again, even
    // if its text matches the last one.
    reported_.clear();
  } catch (const std::exception& e) {
    if (reported_ == e.what()) return;
    reported_ = e.what();
    log_.LogError("status file: " + reported_);
  }
}

}  // namespace tarnwick
